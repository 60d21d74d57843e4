// field_decoder.h - every rule of number fields and zero runs.
//
// Hands out the characters of number fields one at a time, expanding zero
// runs ("0N," = N zero fields), and delivers the character handed back at a
// module start before anything further is read.  take_fields reads whole
// fields at once by the same rules where the input allows it.
#pragma once

#include <cstdint>

// Next character of the field being read, into *c (a character result).
// Returns 0, or sequence_bad_data together with '0' when a field that
// begins with "0" is malformed ("00,", "0#", a run count of 0 or one not
// closed by ",").  End of input and a read error come with 0.
int next_field_char(int *c);

// One field's value: the low 64 bits of the exact value of its digits, and
// whether the exact value needs more than 64 bits.
struct field_value {
    uint64_t low;
    bool beyond_64_bits;
};

// Reads one field with next_field_char, up to and including the character
// that decides it, and returns
//   sequence_complete      the field was closed by ","; *value is its value
//   sequence_end_of_input  the input ended first
//   sequence_read_error    a read failed first
//   sequence_bad_data      *bad is the character that is neither a digit
//                          nor the closing "," (the "0" of a malformed zero
//                          field); the caller reports it and resets.
// A field may have any number of digits.
int read_field(field_value *value, int *bad);

// Takes up to `wanted` whole fields at once, exactly as reading them with
// next_field_char would, and stores the exact value of each in `values`
// (where the values after them, up to `wanted`, may be overwritten):
// first the zero fields still owed by a zero run, then fields already
// buffered by the input reader (digits closed by ",", a zero field, a zero
// run, of which the fields beyond `wanted` stay owed).  It stops before
// anything else (a line end, the end of the buffer, the handed-back
// character, a field worth more than `largest`, bad data), which
// next_field_char then reads.  Returns the number of fields taken, possibly
// 0.  Call it only between fields.
uint32_t take_fields(uint32_t *values, uint32_t wanted, uint32_t largest);

// Hands back the character read at a module start; delivered by the next
// call that takes a new character (after any pending comma and any zeros
// still owed from a run).  Replaces a character still there.
void set_lookahead_char(int c);

// Back to a field start with no zero run and no comma pending.  The
// handed-back character is kept.
void reset_field_decoder();

// Back to the state at program start, the handed-back character included.
void clear_field_decoder();
