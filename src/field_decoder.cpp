#include "field_decoder.h"

#include <cstdint>

#include "base62.h"
#include "input_reader.h"
#include "sequence_parser.h"

namespace {

bool field_start = true;
int32_t run_remainder = 0;  // zero fields of the current run still owed
bool comma_pending = false;
bool lookahead_full = false;
int lookahead_char = 0;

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
        run_remainder = static_cast<int32_t>(count - 1);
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

void set_lookahead_char(int c)
{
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

bool field_decoder_idle()
{
    return field_start && !comma_pending && run_remainder <= 0 && !lookahead_full;
}

uint32_t take_owed_zero_fields(uint32_t wanted)
{
    if (comma_pending || run_remainder <= 0)
        return 0;
    uint32_t owed = static_cast<uint32_t>(run_remainder);
    uint32_t taken = owed < wanted ? owed : wanted;
    run_remainder -= static_cast<int32_t>(taken);
    return taken;
}
