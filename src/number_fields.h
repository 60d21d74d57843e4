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
