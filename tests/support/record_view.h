// record_view.h - a module record that points into the vectors of a module
// held by a test, a benchmark or a fuzz target, as the receiver would hand
// it to the datafile library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib.h"

namespace zor_test {

// A pointer to the values, or null for an empty array (the record's rule).
inline uint32_t *values_or_null(const std::vector<uint32_t> &values)
{
    return values.empty() ? nullptr : const_cast<uint32_t *>(values.data());
}

// The record of `m` (any type with the record's name, time stamp, value
// after it and seven arrays as vectors) for the datafile `data_file`.  The
// record points into `m` and `data_file`, which must outlive it; `next` is
// null.
template <typename Module>
module_record record_view(const Module &m, const std::string &data_file)
{
    module_record r{};
    r.name = const_cast<char *>(m.name.c_str());
    r.data_file = const_cast<char *>(data_file.c_str());
    r.time_stamp = m.time_stamp;
    r.word_after_stamp = m.word_after_stamp;
    r.count_1 = static_cast<uint32_t>(m.counters_1.size());
    r.count_2 = static_cast<uint32_t>(m.counters_2.size());
    r.count_3_4 = static_cast<uint32_t>(m.counters_3.size());
    r.count_5 = static_cast<uint32_t>(m.counters_5.size());
    r.count_timers = static_cast<uint32_t>(m.timers_1.size());
    r.counters_1 = values_or_null(m.counters_1);
    r.counters_2 = values_or_null(m.counters_2);
    r.counters_3 = values_or_null(m.counters_3);
    r.counters_4 = values_or_null(m.counters_4);
    r.counters_5 = values_or_null(m.counters_5);
    r.timers_1 = values_or_null(m.timers_1);
    r.timers_2 = values_or_null(m.timers_2);
    return r;
}

}  // namespace zor_test
