// date_text.h - the time stamp shown as a local date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Room for the classic 24-character date text or the fallback text.
constexpr size_t date_text_size = 64;

// The stamp, taken as a signed 32-bit count of seconds since 1970 and
// widened with its sign, as local time in the classic 24-character form
// "Thu Jan  1 00:15:00 1970" (no line feed).
void format_time_stamp(uint32_t stamp, char (&text)[date_text_size]);

// The same text from a broken-down time; a null or out-of-range time gives
// a fallback text naming the stamp instead.
void format_date_text(const std::tm *local, uint32_t stamp, char (&text)[date_text_size]);
