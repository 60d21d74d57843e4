// The time stamp of a module as the date text of the detail lines.
#include "date_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Every test starts from UTC, even after LocalTimeIsUsed changes TZ, so each stamp maps to one
// fixed text; tzset makes the C library reread TZ at once.
class DateText : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// The expected texts show that the stamp is read as signed: 0x80000000 is -2147483648 seconds,
// which lands in 1901, and 0xFFFFFFFF is -1, one second before the epoch.
TEST_F(DateText, StampIsASigned32BitCountOfSeconds)
{
    struct row {
        uint32_t stamp;
        const char *text;
    };
    const row rows[] = {
        {1, "Thu Jan  1 00:00:01 1970"},
        {900, "Thu Jan  1 00:15:00 1970"},
        {1765000000, "Sat Dec  6 05:46:40 2025"},
        {0x7FFFFFFF, "Tue Jan 19 03:14:07 2038"},
        {0x80000000, "Fri Dec 13 20:45:52 1901"},
        {0xFFFFFFFF, "Wed Dec 31 23:59:59 1969"},
    };
    for (const row &r : rows) {
        char text[date_text_size];
        format_time_stamp(r.stamp, text);
        EXPECT_EQ(std::string(text), r.text) << r.stamp;
    }
}

TEST_F(DateText, LocalTimeIsUsed)
{
    // EST5 is five hours behind UTC with no daylight rule, so stamp 900 (00:15 UTC) shows as 19:15
    // on the day before.
    setenv("TZ", "EST5", 1);
    tzset();
    char text[date_text_size];
    format_time_stamp(900, text);
    EXPECT_EQ(std::string(text), "Wed Dec 31 19:15:00 1969");
}

TEST_F(DateText, TimeThatCannotBeShownGivesAFallback)
{
    char text[date_text_size];
    format_date_text(nullptr, 42, text);
    EXPECT_EQ(std::string(text), "(no local date for stamp 42)");

    // A null time, a five-digit year and a month index of 12 each give the same fallback, which
    // names the stamp.
    std::tm far_future{};
    far_future.tm_year = 10000 - 1900;
    far_future.tm_mday = 1;
    format_date_text(&far_future, 4294967295u, text);
    EXPECT_EQ(std::string(text), "(no local date for stamp 4294967295)");

    std::tm bad_month{};
    bad_month.tm_year = 70;
    bad_month.tm_mday = 1;
    bad_month.tm_mon = 12;
    format_date_text(&bad_month, 7, text);
    EXPECT_EQ(std::string(text), "(no local date for stamp 7)");
}

}  // namespace
