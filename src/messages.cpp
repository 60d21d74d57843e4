#include "messages.h"

#include <cstdarg>
#include <cstdlib>

void fatal_error(const char *text)
{
    std::fprintf(stderr, "\n*** zor2dat fatal error: %s\n", text);
    std::exit(1);
}

void report_data_error(const char *format, ...)
{
    // The longest report is well under 256 bytes; the line number and the
    // column take at most ten digits each.
    char text[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0)
        length = 0;
    if (static_cast<size_t>(length) >= sizeof text)
        length = sizeof text - 1;

    // Written by length, not as a C string: the bad character may be a NUL.
    std::fputs("\n*** zor2dat error: ", stderr);
    std::fwrite(text, 1, static_cast<size_t>(length), stderr);
    std::fputc('\n', stderr);
}
