#include "number_fields.h"

#include "base62.h"
#include "field_decoder.h"
#include "input_reader.h"
#include "messages.h"
#include "sequence_parser.h"

namespace {

constexpr uint32_t counter_saturation = 0xFFFFFFFFu;
constexpr uint64_t counter_threshold = 0xFFFFFFC2u;  // 4294967234

// The exact value reaching the threshold saturates the counter for good.
inline uint32_t counter_step(uint32_t value, int digit)
{
    uint64_t exact = uint64_t{value} * 62 + static_cast<uint64_t>(digit);
    return exact >= counter_threshold ? counter_saturation : static_cast<uint32_t>(exact);
}

inline uint32_t timer_step(uint32_t value, int digit)
{
    return value * 62 + static_cast<uint32_t>(digit);
}

// Reads one field with the given digit step; `report` is the text for a
// field that is not closed by ",".
template <uint32_t (*step)(uint32_t, int)>
inline int read_field(uint32_t *value, const char *report_kind)
{
    uint32_t accumulated = 0;
    int c;
    int status = next_field_char(&c);
    for (;;) {
        int digit = digit_value(c);
        if (status != 0 || digit < 0)
            break;
        accumulated = step(accumulated, digit);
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

int read_counter(uint32_t *value)
{
    return read_field<counter_step>(value, "counter");
}

int read_timer(uint32_t *value)
{
    return read_field<timer_step>(value, "timer");
}
