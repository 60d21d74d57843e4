// input_reader.h - the receiver's only source of input characters.
//
// The first call of read_input_char opens the input (the -i file, else
// standard input) and fixes the framing from what it meets first: raw mode
// ("<START:" whole on one line) or line-prefix mode (a line that begins with
// "DIROZAD:").  From then on each call delivers one data character with the
// framing taken away: never a line end, never a prefix, nothing of a line
// that is not a data line.
//
// The reader reads into a buffer of its own, one read at a time, and a read
// delivers what has arrived: on a live pipe every character is delivered as
// soon as it is there.  A carriage return directly followed by a line feed
// counts as the line feed alone.
//
// A read that yields no byte gives end_of_input when the input has ended
// and no read ever failed, read_error otherwise.  Once the input has ended
// nothing more is read from it; after a failed read the next call reads
// again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "statuses.h"

// Input position: the current line (from 1) and the bytes read on it.
extern uint32_t input_line;
extern uint32_t input_column;

// The last character result that read_input_char delivered (0 before any),
// or the last byte that consume_data_bytes took.
extern int last_input_char;

// Next data character, or end_of_input / read_error.  After end_of_input,
// every further call returns end_of_input again.  Ends the process with exit
// code 1 when the -i file cannot be opened.
int read_input_char();

// Reads exactly one byte for the mode detection: a line feed moves to the
// next line, a carriage return comes back as a line feed and moves nothing,
// anything else (or no byte) advances the column.
int read_raw_char();

// The data bytes already read into the buffer and not yet delivered, for
// taking whole fields at once.  Empty unless the reader stands inside the
// data of a fixed mode.  The bytes are raw input: a caller takes only bytes
// that are not line ends.  A scan may read up to data_bytes_slack bytes
// past `end` (whole words at a time); what it finds there means nothing.
struct data_bytes {
    const unsigned char *begin;
    const unsigned char *end;
};
constexpr size_t data_bytes_slack = 128;
data_bytes peek_data_bytes();

// Takes the first `count` bytes of peek_data_bytes(), none of them a line
// end, as if read_input_char had delivered them one by one.
void consume_data_bytes(size_t count);

// Steps back over `c`, the character that read_input_char has just
// delivered, so that the next call delivers it again and counts it once.
// Returns false, changing nothing, where that is not possible (c is no
// byte, or did not come straight from the buffer).
bool step_back_input_char(int c);

// A source of input bytes in the manner of read(2): reads at most `size`
// bytes into `buffer` and returns their count, 0 at the end of the input,
// or -1 when the read fails.
using input_read_function = ssize_t (*)(void *context, unsigned char *buffer, size_t size);

// Puts the reader back to its state at program start, the input position
// included.  With a read function, the input is read through it (with
// `context`) instead of being opened; tests and fuzzing feed the reader
// this way, cutting the reads as they like.
void reset_input_reader(input_read_function read = nullptr, void *context = nullptr);
