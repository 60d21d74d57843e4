#include "number_fields.h"

#include <algorithm>

#include "base62.h"
#include "field_decoder.h"
#include "input_reader.h"
#include "messages.h"
#include "statuses.h"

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

// One field character by character.  A saturated counter stays saturated
// as digits follow (its exact value only grows); for a timer the low 32
// bits of the exact value follow from the low 32 bits of the value so far.
template <uint32_t (*finish)(uint64_t)>
int read_field_by_character(uint32_t *value, const char *report_kind)
{
    uint32_t accumulated = 0;
    int c;
    int status = next_field_char(&c);
    for (;;) {
        int digit = digit_value(c);
        if (status != 0 || digit < 0)
            break;
        accumulated = finish(uint64_t{accumulated} * 62 + static_cast<uint64_t>(digit));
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
    reset_field_decoder();
    return sequence_bad_data;
}

// Fields taken at once per step, before their values are made.
constexpr uint32_t chunk_fields = 256;

// Takes whole fields at once while the field decoder can, and reads the
// one it stops at character by character.
template <uint32_t (*finish)(uint64_t)>
int read_fields(uint32_t *values, uint32_t count, const char *report_kind)
{
    uint64_t exact[chunk_fields];
    for (uint32_t done = 0; done < count;) {
        const uint32_t wanted = std::min(count - done, chunk_fields);
        const uint32_t taken = take_fields(exact, wanted);
        for (uint32_t k = 0; k < taken; ++k)
            values[done + k] = finish(exact[k]);
        done += taken;
        if (taken < wanted) {
            if (int status = read_field_by_character<finish>(values + done, report_kind))
                return status;
            ++done;
        }
    }
    return sequence_complete;
}

}  // namespace

int read_counter(uint32_t *value)
{
    return read_fields<counter_value>(value, 1, "counter");
}

int read_timer(uint32_t *value)
{
    return read_fields<timer_value>(value, 1, "timer");
}

int read_counters(uint32_t *values, uint32_t count)
{
    return read_fields<counter_value>(values, count, "counter");
}

int read_timers(uint32_t *values, uint32_t count)
{
    return read_fields<timer_value>(values, count, "timer");
}
