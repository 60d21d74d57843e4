#include "number_fields.h"

#include <algorithm>

#include "base62.h"
#include "field_decoder.h"
#include "input_reader.h"
#include "messages.h"
#include "sequence_parser.h"

namespace {

constexpr uint32_t counter_saturation = 0xFFFFFFFFu;
constexpr uint64_t counter_threshold = 0xFFFFFFC2u;  // 4294967234

// The field value from the exact value of its digits: a counter saturates
// from the threshold on, a timer keeps the low 32 bits.
inline uint32_t counter_value(uint64_t exact)
{
    return exact >= counter_threshold ? counter_saturation : static_cast<uint32_t>(exact);
}

inline uint32_t timer_value(uint64_t exact)
{
    return static_cast<uint32_t>(exact);
}

// One more digit.  A saturated counter stays saturated: its exact value only
// grows.  For a timer the low 32 bits of the exact value follow from the low
// 32 bits of the value so far.
template <uint32_t (*finish)(uint64_t)>
inline uint32_t add_digit(uint32_t value, int digit)
{
    return finish(uint64_t{value} * 62 + static_cast<uint64_t>(digit));
}

constexpr ptrdiff_t max_bulk_digits = 10;  // 62^10 < 2^64

// The hot path: whole fields taken from the bytes the input has already
// buffered, while the field decoder has nothing of its own to deliver.  It
// takes digits closed by ",", the zero field "0," and zero runs "0N," that
// end within the fields wanted.  It stops before anything else (a line end,
// the end of the buffer, a run that reaches further, a bad character),
// which the character-by-character path then reads from the field's start.
template <uint32_t (*finish)(uint64_t)>
inline uint32_t read_buffered_fields(uint32_t *values, uint32_t wanted)
{
    if (!field_decoder_idle())
        return 0;
    const buffered_bytes bytes = peek_data_bytes();
    const unsigned char *const end = bytes.end;
    const unsigned char *p = bytes.begin;
    uint32_t taken = 0;
    while (taken < wanted && p != end) {
        // Up to ten digits fit a 64-bit value exactly; a longer field is
        // left to the character-by-character path.
        const unsigned char *q = p;
        const unsigned char *limit = end - q > max_bulk_digits ? q + max_bulk_digits : end;
        uint64_t exact = 0;
        for (int digit; q != limit && (digit = digit_value(*q)) >= 0; ++q)
            exact = exact * 62 + static_cast<uint64_t>(digit);
        if (q == end || *q != ',')
            break;
        if (q - p > 1 && *p == '0') {
            // A zero run: the digits after the "0" count its zero fields,
            // 32 bits kept; it must end within the fields wanted.
            const uint32_t count = static_cast<uint32_t>(exact);
            if (count == 0 || count > wanted - taken || count > 0x80000000u)
                break;
            std::fill_n(values + taken, count, 0u);
            taken += count;
        } else {
            values[taken++] = finish(exact);
        }
        p = q + 1;
    }
    consume_data_bytes(static_cast<size_t>(p - bytes.begin));
    return taken;
}

// Reads one field, its value made by `finish`; `report_kind` names the field
// in the report of a field that is not closed by ",".
template <uint32_t (*finish)(uint64_t)>
inline int read_field(uint32_t *value, const char *report_kind)
{
    if (read_buffered_fields<finish>(value, 1) == 1)
        return sequence_complete;
    uint32_t accumulated = 0;
    int c;
    int status = next_field_char(&c);
    for (;;) {
        int digit = digit_value(c);
        if (status != 0 || digit < 0)
            break;
        accumulated = add_digit<finish>(accumulated, digit);
        status = next_field_char(&c);
    }
    if (c == end_of_input)
        return sequence_end_of_input;
    if (c == read_error)
        return sequence_read_error;
    if (c == ',' && status == 0) {
        *value = accumulated;
        return sequence_complete;
    }
    report_data_error("Sanity check/%s. Expected '%c', got '%c' on line %lu, near column %u. "
                      "Ignoring this data, seeking resync to next data.",
                      report_kind, ',', c, static_cast<unsigned long>(input_line), input_column);
    return sequence_bad_data;
}

}  // namespace

uint32_t read_counters_in_bulk(uint32_t *values, uint32_t wanted)
{
    return read_buffered_fields<counter_value>(values, wanted);
}

uint32_t read_timers_in_bulk(uint32_t *values, uint32_t wanted)
{
    return read_buffered_fields<timer_value>(values, wanted);
}

int read_counter(uint32_t *value)
{
    return read_field<counter_value>(value, "counter");
}

int read_timer(uint32_t *value)
{
    return read_field<timer_value>(value, "timer");
}
