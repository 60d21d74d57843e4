// statuses.h - the small results that the receiver's layers pass upwards.
#pragma once

// Character results besides the bytes 0..255, delivered by the input reader
// and passed on by the field decoder.
constexpr int end_of_input = -1;
constexpr int read_error = -2;

// Parser status: the result of parse_sequence, and of reading one number
// field.  Bad data has been reported when it is returned.
constexpr int sequence_complete = 0;
constexpr int sequence_end_of_input = 1;
constexpr int sequence_read_error = 2;
constexpr int sequence_bad_data = 4;
