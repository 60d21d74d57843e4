#include "field_decoder.h"

#include <algorithm>
#include <cstdint>

#include "base62.h"
#include "input_reader.h"
#include "statuses.h"

namespace {

bool field_start = true;
int32_t run_remainder = 0;  // zero fields of the current run still owed
bool comma_pending = false;
bool lookahead_full = false;
int lookahead_char = 0;

// The zero fields that a run of `count` stands for.  The remainder after
// the first is signed: a count above 2^31 leaves a negative remainder,
// which owes nothing, so such a run is one zero field.
uint32_t run_fields(uint32_t count)
{
    return count <= 0x80000000u ? count : 1;
}

int next_new_char()
{
    if (lookahead_full) {
        lookahead_full = false;
        return lookahead_char;
    }
    return read_input_char();
}

// After a field's leading "0" and a first count digit: the rest of the
// count, closed by ",", gives the run.
int read_zero_run(uint32_t count, int *c)
{
    for (;;) {
        int t = read_input_char();
        int digit = digit_value(t);
        if (digit >= 0) {
            count = count * 62 + static_cast<uint32_t>(digit);
            continue;
        }
        if (t < 0) {
            *c = t;  // the run is dropped
            return 0;
        }
        if (t != ',' || count == 0) {
            *c = '0';
            return sequence_bad_data;
        }
        run_remainder = static_cast<int32_t>(run_fields(count) - 1);
        comma_pending = true;
        *c = '0';
        return 0;
    }
}

// A new character at a field start: an empty field, a zero field, a zero
// run, or the first character of a field.
int field_start_char(int ch, int *c)
{
    if (ch == ',') {
        *c = ',';  // an empty field; the next character starts one again
        return 0;
    }
    if (ch != '0') {
        field_start = false;
        *c = ch;
        return 0;
    }
    int d = read_input_char();
    if (d == ',') {
        comma_pending = true;
        *c = '0';
        return 0;
    }
    if (d < 0) {
        *c = d;
        return 0;
    }
    int digit = digit_value(d);
    if (digit >= 0)
        return read_zero_run(static_cast<uint32_t>(digit), c);
    *c = '0';
    return sequence_bad_data;
}

bool nothing_owed()
{
    return field_start && !comma_pending && run_remainder <= 0;
}

// A field of more digits than this is worth more than any 32-bit value.
constexpr int max_taken_digits = 6;

// Whole fields from the reader's buffered bytes, the bulk form of
// next_field_char for plain fields.  Stops before anything else, which
// the character-by-character road then reads from the field's start.
uint32_t take_buffered_fields(uint32_t *values, uint32_t wanted, uint32_t largest)
{
    const data_bytes bytes = peek_data_bytes();
    const unsigned char *const end = bytes.end;
    const unsigned char *p = bytes.begin;
    uint32_t taken = 0;
    while (taken < wanted && p != end) {
        const unsigned char *q = p;
        const unsigned char *limit = end - q > max_taken_digits + 1 ? q + max_taken_digits + 1 : end;
        uint64_t exact = 0;
        for (int digit; q != limit && (digit = digit_value(*q)) >= 0; ++q)
            exact = exact * 62 + static_cast<uint64_t>(digit);
        if (q == end || *q != ',')
            break;
        if (q - p > 1 && *p == '0') {
            // A zero run, counted by the digits after the "0"; a count
            // beyond 32 bits, which wraps, is left to next_field_char.  The
            // fields of the run beyond `wanted` stay owed.
            if (exact == 0 || exact > 0xFFFFFFFFu)
                break;
            const uint32_t fields = run_fields(static_cast<uint32_t>(exact));
            const uint32_t now = std::min(fields, wanted - taken);
            std::fill_n(values + taken, now, 0u);
            taken += now;
            run_remainder = static_cast<int32_t>(fields - now);
        } else {
            if (exact > largest)
                break;
            values[taken++] = static_cast<uint32_t>(exact);  // "," alone and "0," are 0 too
        }
        p = q + 1;
    }
    consume_data_bytes(static_cast<size_t>(p - bytes.begin));
    return taken;
}

}  // namespace

int next_field_char(int *c)
{
    if (comma_pending) {
        comma_pending = false;
        field_start = true;
        *c = ',';
        return 0;
    }
    if (run_remainder > 0) {
        --run_remainder;
        comma_pending = true;
        *c = '0';
        return 0;
    }
    int ch = next_new_char();
    if (field_start)
        return field_start_char(ch, c);
    if (ch == ',')
        field_start = true;
    *c = ch;
    return 0;
}

int read_field(field_value *value, int *bad)
{
    uint64_t low = 0;
    bool beyond = false;
    int c;
    int status = next_field_char(&c);
    for (int digit; status == 0 && (digit = digit_value(c)) >= 0;) {
        beyond |= __builtin_mul_overflow(low, uint64_t{62}, &low);
        beyond |= __builtin_add_overflow(low, static_cast<uint64_t>(digit), &low);
        status = next_field_char(&c);
    }
    if (c == end_of_input)
        return sequence_end_of_input;
    if (c == read_error)
        return sequence_read_error;
    if (c == ',' && status == 0) {
        *value = {low, beyond};
        return sequence_complete;
    }
    *bad = c;
    return sequence_bad_data;
}

uint32_t take_fields(uint32_t *values, uint32_t wanted, uint32_t largest)
{
    if (!field_start || comma_pending)
        return 0;
    uint32_t taken = 0;
    if (run_remainder > 0) {
        taken = std::min(static_cast<uint32_t>(run_remainder), wanted);
        std::fill_n(values, taken, 0u);
        run_remainder -= static_cast<int32_t>(taken);
    }
    if (taken == wanted || lookahead_full)
        return taken;
    return taken + take_buffered_fields(values + taken, wanted - taken, largest);
}

void set_lookahead_char(int c)
{
    // With nothing owed, c is the next new character either way; stepping
    // back in the input delivers it from there and lets take_fields read
    // the module's first fields at once.
    if (nothing_owed() && step_back_input_char(c)) {
        lookahead_full = false;
        return;
    }
    lookahead_char = c;
    lookahead_full = true;
}

void reset_field_decoder()
{
    field_start = true;
    run_remainder = 0;
    comma_pending = false;
}

void clear_field_decoder()
{
    reset_field_decoder();
    lookahead_full = false;
    lookahead_char = 0;
}
