#include "input_reader.h"

#include <cstdlib>
#include <cstring>

#include "options.h"

uint32_t input_line = 1;
uint32_t input_column = 0;
int last_input_char = 0;

namespace {

// What the next read_input_char call does.
enum class reader_state {
    not_started,     // open the input and detect the mode
    window_pending,  // raw mode: deliver the rest of the marker that fixed it
    raw_data,        // raw mode: line ends are dropped
    prefixed_data,   // line-prefix mode: inside a data line
    ended,           // end of input was delivered: every call returns it
};

constexpr char raw_marker[] = "<START:";
constexpr char line_prefix[] = "DIROZAD:";
constexpr size_t prefix_length = sizeof line_prefix - 1;
constexpr size_t window_size = 9;

FILE *input_stream = nullptr;
reader_state state = reader_state::not_started;
char window[window_size];
size_t window_position = window_size;

// Bigger than stdio's default so that a large file is read in few system
// calls; a pipe still delivers whatever has arrived.
constexpr size_t input_buffer_size = 1 << 16;

void open_input()
{
    if (input_stream)
        return;  // a stream given by reset_input_reader
    if (input_path) {
        input_stream = std::fopen(input_path, "r");
        if (!input_stream) {
            std::fprintf(stderr, "\n*** zor2dat error: Could not open file %s\n", input_path);
            std::exit(1);
        }
    } else {
        input_stream = stdin;
    }
    std::setvbuf(input_stream, nullptr, _IOFBF, input_buffer_size);
}

// The result of a read that yielded no byte: end of input only when the
// stream says end-of-file and no error.
int no_byte_result()
{
    if (feof_unlocked(input_stream) && !ferror_unlocked(input_stream)) {
        state = reader_state::ended;
        return end_of_input;
    }
    return read_error;
}

// One byte of the input as text: a carriage return directly followed by a
// line feed comes back as the line feed alone.  EOF when no byte was read.
int read_text_byte()
{
    int c = getc_unlocked(input_stream);
    if (c == '\r') {
        int next = getc_unlocked(input_stream);
        if (next == '\n')
            return '\n';
        if (next != EOF)
            ungetc(next, input_stream);
    }
    return c;
}

// Raw mode: the next byte that is not a line end.  A carriage return moves
// nothing; a CR LF pair therefore counts as one line end without folding.
inline int read_raw_data()
{
    for (;;) {
        int c = getc_unlocked(input_stream);
        if (c > '\r') {
            ++input_column;
            return c;
        }
        if (c == '\n') {
            ++input_line;
            input_column = 0;
        } else if (c != '\r') {
            ++input_column;
            return c == EOF ? no_byte_result() : c;
        }
    }
}

// Reads lines until one begins with the prefix (0: the stream then stands on
// the byte after it), dropping every other line whole.  Returns the
// character result of a read that yields no byte.
int seek_next_data_line()
{
    size_t matched = 0;
    for (;;) {
        int c = read_text_byte();
        if (c == EOF) {
            ++input_column;
            return no_byte_result();
        }
        if (c == '\n' || c == '\r') {
            ++input_line;
            input_column = 0;
            matched = 0;
            continue;
        }
        ++input_column;
        if (matched < prefix_length && c == line_prefix[matched]) {
            if (++matched == prefix_length)
                return 0;
        } else {
            matched = prefix_length + 1;  // no data line: skip to its end
        }
    }
}

// Line-prefix mode: the next data byte, going on to the next data line when
// the current one ends.
inline int read_prefixed_data()
{
    for (;;) {
        int c = getc_unlocked(input_stream);
        if (c > '\r') {
            ++input_column;
            return c;
        }
        if (c == '\n') {
            ++input_line;
            input_column = 0;
        } else if (c != '\r') {
            ++input_column;
            return c == EOF ? no_byte_result() : c;
        }
        int result = seek_next_data_line();
        if (result < 0)
            return result;
    }
}

// First call: open the input and read until a pattern fixes the mode.
int detect_mode()
{
    open_input();
    std::memset(window, ' ', window_size);
    window[window_size - 1] = '\n';  // the input starts as if a line had ended
    for (;;) {
        int c = read_raw_char();
        if (c < 0)
            return c;
        std::memmove(window, window + 1, window_size - 1);
        window[window_size - 1] = static_cast<char>(c);
        if (c != ':')
            continue;
        if (std::memcmp(window + 2, raw_marker, 7) == 0) {
            state = reader_state::window_pending;
            window_position = 3;
            return '<';
        }
        if (window[0] == '\n' && std::memcmp(window + 1, line_prefix, prefix_length) == 0) {
            state = reader_state::prefixed_data;
            window_position = window_size;
            return read_prefixed_data();
        }
    }
}

int deliver_from_window()
{
    int c = static_cast<unsigned char>(window[window_position++]);
    if (window_position == window_size)
        state = reader_state::raw_data;
    return c;
}

}  // namespace

int read_raw_char()
{
    int c = read_text_byte();
    if (c == '\n') {
        ++input_line;
        input_column = 0;
        return '\n';
    }
    if (c == '\r')
        return '\n';
    ++input_column;
    return c == EOF ? no_byte_result() : c;
}

int read_input_char()
{
    int c;
    switch (state) {
    case reader_state::raw_data:
        c = read_raw_data();
        break;
    case reader_state::prefixed_data:
        c = read_prefixed_data();
        break;
    case reader_state::window_pending:
        c = deliver_from_window();
        break;
    case reader_state::not_started:
        c = detect_mode();
        break;
    default:
        c = end_of_input;
        break;
    }
    last_input_char = c;
    return c;
}

void reset_input_reader(FILE *stream)
{
    input_stream = stream;
    state = reader_state::not_started;
    window_position = window_size;
    last_input_char = 0;
}

// glibc keeps a stream's read buffer in public fields of FILE; reading from
// it directly spares a call per byte on the hot path.  A refill still goes
// through getc, one read() at a time, so a live pipe stays live.
buffered_bytes peek_data_bytes()
{
#if defined(__GLIBC__)
    if (state == reader_state::raw_data || state == reader_state::prefixed_data) {
        return {reinterpret_cast<const unsigned char *>(input_stream->_IO_read_ptr),
                reinterpret_cast<const unsigned char *>(input_stream->_IO_read_end)};
    }
#endif
    return {nullptr, nullptr};
}

bool unread_input_char(int c)
{
#if defined(__GLIBC__)
    if (c < 0 || (state != reader_state::raw_data && state != reader_state::prefixed_data))
        return false;
    if (input_stream->_IO_read_ptr <= input_stream->_IO_read_base ||
        static_cast<unsigned char>(input_stream->_IO_read_ptr[-1]) != c)
        return false;
    --input_stream->_IO_read_ptr;
    --input_column;
    return true;
#else
    (void)c;
    return false;
#endif
}

void consume_data_bytes(size_t count)
{
#if defined(__GLIBC__)
    if (count == 0)
        return;
    input_stream->_IO_read_ptr += count;
    input_column += static_cast<uint32_t>(count);
    last_input_char = static_cast<unsigned char>(input_stream->_IO_read_ptr[-1]);
#else
    (void)count;
#endif
}
