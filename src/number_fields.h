// number_fields.h - base-62 fields closed by "," read as 32-bit values.
//
// Every read returns a parser status: 0 the value is stored, 1 end of
// input, 2 read error, 4 bad data (already reported, field decoder reset).
// A counter saturates: every field worth 4294967234 or more reads as
// 4294967295.  A timer keeps the low 32 bits of the field's value.
#pragma once

#include <cstdint>

// One field.
int read_counter(uint32_t *value);
int read_timer(uint32_t *value);

// `count` fields into values[0..count), with the values and the status
// that as many single reads give; the reading ends at the first status
// other than 0.
int read_counters(uint32_t *values, uint32_t count);
int read_timers(uint32_t *values, uint32_t count);
