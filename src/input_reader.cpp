#include "input_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

// Large enough that a file is read in few system calls; a read still
// returns whatever a pipe holds.
constexpr size_t input_buffer_size = size_t{1} << 16;

// Inside the reader: a read that yielded no byte.
constexpr int no_byte = -1;

ssize_t read_descriptor(void *context, unsigned char *buffer, size_t size)
{
    return ::read(*static_cast<const int *>(context), buffer, size);
}

// Where the bytes come from, and the bytes read but not yet taken.
struct input_source {
    input_read_function read = nullptr;  // null until the input is opened
    void *context = nullptr;
    int descriptor = -1;  // the -i file, owned here; standard input is not
    bool end_seen = false;
    bool error_seen = false;
    size_t position = 0;  // next byte of `bytes` to take
    size_t filled = 0;    // bytes of `bytes` that hold input
    alignas(64) unsigned char bytes[input_buffer_size + data_bytes_slack];

    ~input_source() { close_file(); }

    void close_file()
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }
};

input_source source;
int standard_input = STDIN_FILENO;

reader_state state = reader_state::not_started;
char window[window_size];
size_t window_position = window_size;

void open_input()
{
    if (source.read)
        return;  // open already, or a read function given by reset_input_reader
    if (input_path) {
        source.descriptor = ::open(input_path, O_RDONLY | O_CLOEXEC);
        if (source.descriptor < 0) {
            std::fprintf(stderr, "\n*** zor2dat error: Could not open file %s\n", input_path);
            std::exit(1);
        }
        source.context = &source.descriptor;
    } else {
        source.context = &standard_input;
    }
    source.read = read_descriptor;
}

// One read of what has arrived, into the empty buffer.  False when it
// yielded no byte.  An input that has ended is not read again.
bool fill_buffer()
{
    if (source.end_seen)
        return false;
    const ssize_t count = source.read(source.context, source.bytes, input_buffer_size);
    if (count > 0) {
        source.position = 0;
        source.filled = static_cast<size_t>(count) < input_buffer_size ? static_cast<size_t>(count)
                                                                       : input_buffer_size;
        return true;
    }
    if (count == 0)
        source.end_seen = true;
    else
        source.error_seen = true;
    return false;
}

// The next byte, or no_byte.
inline int next_byte()
{
    if (source.position == source.filled && !fill_buffer())
        return no_byte;
    return source.bytes[source.position++];
}

// The result of a read that yielded no byte: end of input only when the
// input has ended and no read failed before.
int no_byte_result()
{
    if (source.end_seen && !source.error_seen) {
        state = reader_state::ended;
        return end_of_input;
    }
    return read_error;
}

// One byte of the input as text: a carriage return directly followed by a
// line feed comes back as the line feed alone.  no_byte when none was read.
int read_text_byte()
{
    int c = next_byte();
    if (c == '\r' && (source.position < source.filled || fill_buffer()) &&
        source.bytes[source.position] == '\n') {
        ++source.position;
        return '\n';
    }
    return c;
}

// Reads lines until one begins with the prefix (0: the reader then stands
// on the byte after it), dropping every other line whole.  Returns the
// character result of a read that yields no byte.
int seek_next_data_line()
{
    size_t matched = 0;
    for (;;) {
        int c = read_text_byte();
        if (c == no_byte) {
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

// The next data byte in either mode.  A line end is dropped; a carriage
// return moves nothing, so a CR LF pair counts as one line end.  In
// line-prefix mode a line end leads on to the next data line.
inline int read_data_byte()
{
    for (;;) {
        if (source.position == source.filled && !fill_buffer()) {
            ++input_column;
            return no_byte_result();
        }
        const int c = source.bytes[source.position++];
        if (c != '\n' && c != '\r') {
            ++input_column;
            return c;
        }
        if (c == '\n') {
            ++input_line;
            input_column = 0;
        }
        if (state == reader_state::prefixed_data) {
            if (int result = seek_next_data_line(); result < 0)
                return result;
        }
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
            return read_data_byte();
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

bool reading_data()
{
    return state == reader_state::raw_data || state == reader_state::prefixed_data;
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
    return c == no_byte ? no_byte_result() : c;
}

int read_input_char()
{
    int c;
    switch (state) {
    case reader_state::raw_data:
    case reader_state::prefixed_data:
        c = read_data_byte();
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

data_bytes peek_data_bytes()
{
    if (!reading_data())
        return {nullptr, nullptr};
    return {source.bytes + source.position, source.bytes + source.filled};
}

void consume_data_bytes(size_t count)
{
    if (count == 0)
        return;
    source.position += count;
    input_column += static_cast<uint32_t>(count);
    last_input_char = source.bytes[source.position - 1];
}

bool step_back_input_char(int c)
{
    if (c < 0 || c != last_input_char || !reading_data() || source.position == 0 ||
        source.bytes[source.position - 1] != c)
        return false;
    --source.position;
    --input_column;
    return true;
}

void reset_input_reader(input_read_function read, void *context)
{
    source.close_file();
    source.read = read;
    source.context = context;
    source.end_seen = false;
    source.error_seen = false;
    source.position = 0;
    source.filled = 0;
    state = reader_state::not_started;
    window_position = window_size;
    last_input_char = 0;
    input_line = 1;
    input_column = 0;
}
