// number_fields.h - one base-62 field closed by "," read as a 32-bit value.
//
// Both return a parser status: 0 the value is stored, 1 end of input,
// 2 read error, 4 bad data (already reported, decoder reset).
#pragma once

#include <cstdint>

// Saturates at 4294967295: every field worth 4294967234 or more reads as that.
int read_counter(uint32_t *value);

// Keeps the low 32 bits of the field's value.
int read_timer(uint32_t *value);

// Reads as many of the next `wanted` fields as the input has buffered in
// plain form (digits closed by ",", zero fields, zero runs that end within
// them), with the same values as one call per field; returns how many.  It
// may take none: the callers go on with read_counter / read_timer, which
// read any field and report bad data.
uint32_t read_counters_in_bulk(uint32_t *values, uint32_t wanted);
uint32_t read_timers_in_bulk(uint32_t *values, uint32_t wanted);
