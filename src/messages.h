// messages.h - the two ways the receiver reports a failure.
#pragma once

#include <cstdio>

// Prints "\n*** zor2dat fatal error: <text>\n" on standard error and ends the
// process with exit code 1.
[[noreturn]] void fatal_error(const char *text);

// Formats one of the "Sanity check/" texts, prints it as
// "\n*** zor2dat error: <text>\n" on standard error (with its full length, so
// a NUL byte in it is written too).  The caller then resets the field
// decoder, so that reading goes on from a field start.
void report_data_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
