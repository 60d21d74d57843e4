#include "number_fields.h"

#include <algorithm>

#include "field_decoder.h"
#include "input_reader.h"
#include "messages.h"
#include "statuses.h"

namespace {

constexpr uint32_t counter_saturation = 0xFFFFFFFFu;
constexpr uint64_t counter_threshold = 0xFFFFFFC2u;  // 4294967234

// A field's value as a counter: saturated from the threshold on.
inline uint32_t counter_value(uint64_t exact)
{
    return exact >= counter_threshold ? counter_saturation : static_cast<uint32_t>(exact);
}

inline uint32_t counter_value(const field_value &value)
{
    return value.beyond_64_bits ? counter_saturation : counter_value(value.low);
}

// A field's value as a timer: the low 32 bits.
inline uint32_t timer_value(uint64_t exact)
{
    return static_cast<uint32_t>(exact);
}

inline uint32_t timer_value(const field_value &value)
{
    return timer_value(value.low);
}

struct counter_kind {
    static constexpr const char *name = "counter";
    static uint32_t of(uint64_t exact) { return counter_value(exact); }
    static uint32_t of(const field_value &value) { return counter_value(value); }
};

struct timer_kind {
    static constexpr const char *name = "timer";
    static uint32_t of(uint64_t exact) { return timer_value(exact); }
    static uint32_t of(const field_value &value) { return timer_value(value); }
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

// Fields taken at once per step, before their values are made.
constexpr uint32_t chunk_fields = 256;

// Takes whole fields at once while the field decoder can, and reads the
// one it stops at character by character.
template <class kind>
int read_fields(uint32_t *values, uint32_t count)
{
    uint64_t exact[chunk_fields];
    for (uint32_t done = 0; done < count;) {
        const uint32_t wanted = std::min(count - done, chunk_fields);
        const uint32_t taken = take_fields(exact, wanted);
        for (uint32_t k = 0; k < taken; ++k)
            values[done + k] = kind::of(exact[k]);
        done += taken;
        if (taken < wanted) {
            if (int status = read_one_field<kind>(values + done))
                return status;
            ++done;
        }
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
