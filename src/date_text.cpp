/*
 * Turns a 32-bit time stamp into local date text: format_time_stamp converts it with localtime_r,
 * and format_date_text prints the classic form or, for a null or out-of-range time, a fallback
 * naming the stamp.
 */
#include "date_text.h"

#include <cstdio>

namespace {

constexpr const char *weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_showable(const std::tm &t)
{
    // The weekday and month index the name tables, and years 1000 to 9999 keep the year at four
    // digits, so the text stays 24 characters.
    return t.tm_wday >= 0 && t.tm_wday < 7 && t.tm_mon >= 0 && t.tm_mon < 12 &&
           t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_hour >= 0 && t.tm_hour < 24 &&
           t.tm_min >= 0 && t.tm_min < 60 && t.tm_sec >= 0 && t.tm_sec <= 60 &&
           t.tm_year >= 1000 - 1900 && t.tm_year <= 9999 - 1900;
}

}  // namespace

void format_date_text(const std::tm *local, uint32_t stamp, char (&text)[date_text_size])
{
    if (!local || !is_showable(*local)) {
        std::snprintf(text, sizeof text, "(no local date for stamp %u)", stamp);
        return;
    }
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", weekdays[local->tm_wday],
                  months[local->tm_mon], local->tm_mday, local->tm_hour, local->tm_min,
                  local->tm_sec, local->tm_year + 1900);
}

void format_time_stamp(uint32_t stamp, char (&text)[date_text_size])
{
    // Going through int32_t first makes a stamp of 0xFFFFFFFF mean -1, one second before 1970.
    std::time_t instant = static_cast<std::time_t>(static_cast<int64_t>(static_cast<int32_t>(stamp)));
    std::tm local{};
    format_date_text(localtime_r(&instant, &local), stamp, text);
}
