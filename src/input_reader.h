// input_reader.h - the receiver's only source of input characters.
//
// The first call of read_input_char opens the input (the -i file, else
// standard input) and fixes the framing from what it meets first: raw mode
// ("<START:" whole on one line) or line-prefix mode (a line that begins with
// "DIROZAD:").  From then on each call delivers one data character with the
// framing taken away: never a line end, never a prefix, nothing of a line
// that is not a data line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Character results besides the bytes 0..255.
constexpr int end_of_input = -1;
constexpr int read_error = -2;

// Input position: the current line (from 1) and the bytes read on it.
extern uint32_t input_line;
extern uint32_t input_column;

// The last character result that read_input_char delivered (0 before any).
extern int last_input_char;

// Next data character, or end_of_input / read_error.  After end_of_input,
// every further call returns end_of_input again.  Ends the process with exit
// code 1 when the -i file cannot be opened.
int read_input_char();

// Reads exactly one byte for the mode detection: a line feed moves to the
// next line, a carriage return comes back as a line feed and moves nothing,
// anything else (or no byte) advances the column.
int read_raw_char();

// The data bytes the stream has already buffered, for reading whole fields
// in bulk.  Empty unless the reader stands inside the data of a fixed mode
// (and always empty where the stream's buffer cannot be seen).  The bytes
// are raw input: a caller takes only bytes that are not line ends.
struct buffered_bytes {
    const unsigned char *begin;
    const unsigned char *end;
};
buffered_bytes peek_data_bytes();

// Takes the first `count` bytes of peek_data_bytes(), none of them a line
// end, as if read_input_char had delivered them one by one.
void consume_data_bytes(size_t count);

// Steps back over the character that read_input_char has just delivered,
// so that the next call delivers it again and counts it once: the same as
// holding it aside for the caller.  Returns false, changing nothing, where
// the stream's buffer cannot be stepped back in.
bool unread_input_char(int c);

// Puts the reader back to its state at program start, reading from the given
// stream instead of opening the input (tests and fuzzing drive it this way).
void reset_input_reader(FILE *stream);
