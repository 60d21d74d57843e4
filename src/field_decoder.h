// field_decoder.h - hands out the characters of number fields, expanding
// zero runs ("0N," = N zero fields) and delivering the character handed back
// at a module start before anything further is read.
#pragma once

#include <cstdint>

// Next character of the field being read, into *c (a character result).
// Returns 0, or 4 together with '0' when a field that begins with "0" is
// malformed ("00,", "0#", a run count of 0 or one not closed by ",").
int next_field_char(int *c);

// Hands back the character read at a module start; delivered by the next
// next_field_char call that takes a new character (after any pending comma
// and any zeros still owed from a run).  Replaces a character still there.
void set_lookahead_char(int c);

// Back to a field start with no zero run and no comma pending.  The
// handed-back character is kept.
void reset_field_decoder();

// True when the next call would read a new field straight from the input:
// at a field start, no comma pending, no zeros owed, nothing handed back.
// A caller may then read a whole field from the input itself.
bool field_decoder_idle();

// Takes up to `wanted` zero fields still owed by the current zero run at
// once, as that many "0" "," pairs would; returns how many were taken.
// Takes none while a comma is pending.
uint32_t take_owed_zero_fields(uint32_t wanted);

// Back to the state at program start, the handed-back character included
// (tests and fuzzing, which run many inputs in one process).
void clear_field_decoder();
