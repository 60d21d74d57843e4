#include "number_fields.h"

#include <algorithm>

#include "field_decoder.h"
#include "input_reader.h"
#include "messages.h"
#include "statuses.h"

namespace {

constexpr uint32_t counter_saturation = 0xFFFFFFFFu;
constexpr uint64_t counter_threshold = 0xFFFFFFC2u;  // 4294967234

// A field's value as a counter: saturated from the threshold on, so only
// values below it read as themselves.
struct counter_kind {
    static constexpr const char *name = "counter";
    static constexpr uint32_t largest_exact = counter_threshold - 1;
    static uint32_t of(const field_value &value)
    {
        return value.beyond_64_bits || value.low >= counter_threshold
                   ? counter_saturation
                   : static_cast<uint32_t>(value.low);
    }
};

// A field's value as a timer: the low 32 bits.
struct timer_kind {
    static constexpr const char *name = "timer";
    static constexpr uint32_t largest_exact = 0xFFFFFFFFu;
    static uint32_t of(const field_value &value) { return static_cast<uint32_t>(value.low); }
};

// One field read character by character; bad data is reported here.
template <class kind>
int read_one_field(uint32_t *value)
{
    field_value field;
    int bad = 0;
    const int status = read_field(&field, &bad);
    if (status == sequence_complete) {
        *value = kind::of(field);
    } else if (status == sequence_bad_data) {
        report_data_error("Sanity check/%s. Expected '%c', got '%c' on line %lu, near column %u. "
                          "Ignoring this data, seeking resync to next data.",
                          kind::name, ',', bad, static_cast<unsigned long>(input_line), input_column);
        reset_field_decoder();
    }
    return status;
}

// Takes whole fields at once while the field decoder can (those whose exact
// value is their value), and reads the one it stops at character by
// character.
template <class kind>
int read_fields(uint32_t *values, uint32_t count)
{
    for (uint32_t done = 0; done < count;) {
        done += take_fields(values + done, count - done, kind::largest_exact);
        if (done == count)
            break;
        if (int status = read_one_field<kind>(values + done))
            return status;
        ++done;
    }
    return sequence_complete;
}

}  // namespace

int read_counter(uint32_t *value)
{
    return read_fields<counter_kind>(value, 1);
}

int read_timer(uint32_t *value)
{
    return read_fields<timer_kind>(value, 1);
}

int read_counters(uint32_t *values, uint32_t count)
{
    return read_fields<counter_kind>(values, count);
}

int read_timers(uint32_t *values, uint32_t count)
{
    return read_fields<timer_kind>(values, count);
}
