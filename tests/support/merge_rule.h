// merge_rule.h - the merge rule of docs/datafile.md worked out on decoded
// modules, written independently of the library's merge: the expectation
// that the library tests and the datafile fuzz check compare its datafiles
// with.
#pragma once

#include <cstdint>
#include <vector>

#include "datafile.h"

namespace zor_test {

// Same name assumed: the same time stamp and the same five counts.
inline bool same_build(const datafile_module &a, const datafile_module &b)
{
    return a.time_stamp == b.time_stamp && a.counters_1.size() == b.counters_1.size() &&
           a.counters_2.size() == b.counters_2.size() &&
           a.counters_3.size() == b.counters_3.size() &&
           a.counters_5.size() == b.counters_5.size() && a.timers_1.size() == b.timers_1.size();
}

inline void add_saturating(std::vector<uint32_t> &sums, const std::vector<uint32_t> &values)
{
    for (size_t i = 0; i < sums.size(); ++i) {
        uint64_t sum = uint64_t{sums[i]} + values[i];
        sums[i] = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
    }
}

// Adds one appended module to `modules`: a module of the same name and build
// has every value added (saturating) and takes the new value after the time
// stamp; one of another build is replaced where it stands; a new name goes
// to the end.
inline void merge_by_rule(std::vector<datafile_module> &modules, const datafile_module &added)
{
    for (datafile_module &m : modules) {
        if (m.name != added.name)
            continue;
        if (!same_build(m, added)) {
            m = added;
            return;
        }
        add_saturating(m.counters_1, added.counters_1);
        add_saturating(m.counters_2, added.counters_2);
        add_saturating(m.counters_3, added.counters_3);
        add_saturating(m.counters_4, added.counters_4);
        add_saturating(m.counters_5, added.counters_5);
        add_saturating(m.timers_1, added.timers_1);
        add_saturating(m.timers_2, added.timers_2);
        m.word_after_stamp = added.word_after_stamp;
        return;
    }
    modules.push_back(added);
}

}  // namespace zor_test
