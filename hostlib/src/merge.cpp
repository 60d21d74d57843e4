// merge.cpp - adding appended module records to one datafile.
#include "merge.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "datafile_format.h"

namespace {

void add_saturating(std::vector<uint32_t> &sums, const uint32_t *values)
{
    for (size_t i = 0; i < sums.size(); ++i) {
        uint64_t sum = uint64_t(sums[i]) + values[i];
        sums[i] = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
    }
}

std::vector<uint32_t> copy_array(const uint32_t *values, uint32_t count)
{
    return count == 0 ? std::vector<uint32_t>() : std::vector<uint32_t>(values, values + count);
}

datafile_module module_from_record(const module_record &r)
{
    datafile_module m;
    m.name = r.name;
    m.time_stamp = r.time_stamp;
    m.word_after_stamp = r.word_after_stamp;
    m.counters_1 = copy_array(r.counters_1, r.count_1);
    m.counters_2 = copy_array(r.counters_2, r.count_2);
    m.counters_3 = copy_array(r.counters_3, r.count_3_4);
    m.counters_4 = copy_array(r.counters_4, r.count_3_4);
    m.counters_5 = copy_array(r.counters_5, r.count_5);
    m.timers_1 = copy_array(r.timers_1, r.count_timers);
    m.timers_2 = copy_array(r.timers_2, r.count_timers);
    return m;
}

bool same_build(const module_record &r, uint32_t time_stamp, const uint32_t (&counts)[5])
{
    return r.time_stamp == time_stamp && r.count_1 == counts[0] && r.count_2 == counts[1] &&
           r.count_3_4 == counts[2] && r.count_5 == counts[3] && r.count_timers == counts[4];
}

bool same_build(const module_record &r, const datafile_module &m)
{
    const uint32_t counts[5] = {
        static_cast<uint32_t>(m.counters_1.size()), static_cast<uint32_t>(m.counters_2.size()),
        static_cast<uint32_t>(m.counters_3.size()), static_cast<uint32_t>(m.counters_5.size()),
        static_cast<uint32_t>(m.timers_1.size())};
    return same_build(r, m.time_stamp, counts);
}

void add_record(datafile_module &m, const module_record &r)
{
    add_saturating(m.counters_1, r.counters_1);
    add_saturating(m.counters_2, r.counters_2);
    add_saturating(m.counters_3, r.counters_3);
    add_saturating(m.counters_4, r.counters_4);
    add_saturating(m.counters_5, r.counters_5);
    add_saturating(m.timers_1, r.timers_1);
    add_saturating(m.timers_2, r.timers_2);
    m.word_after_stamp = r.word_after_stamp;
}

// One module of the new datafile: still the bytes of the old one, or
// changed (and then held decoded in `changed`).
struct slot {
    const module_span *kept;
    size_t changed;
};

}  // namespace

bool merge_into_datafile(const byte_buffer *old,
                         const std::vector<const module_record *> &records,
                         byte_buffer &out, std::string &invalid)
{
    std::vector<module_span> spans;
    if (old != nullptr) {
        invalid = scan_datafile(old->data(), old->size(), spans);
        if (!invalid.empty())
            return false;
    }
    std::vector<slot> slots;
    std::vector<datafile_module> changed;
    // Names are viewed in the old datafile's bytes or in the records' own
    // texts; both outlive this call.
    std::unordered_map<std::string_view, size_t> index(spans.size() + records.size());
    slots.reserve(spans.size() + records.size());
    for (const module_span &s : spans) {
        if (!index.emplace(s.name, slots.size()).second) {
            invalid = "module name \"" + std::string(s.name) + "\" appears twice";
            return false;
        }
        slots.push_back({&s, 0});
    }
    for (const module_record *r : records) {
        auto [it, is_new] = index.try_emplace(std::string_view(r->name), slots.size());
        if (is_new) {
            slots.push_back({nullptr, changed.size()});
            changed.push_back(module_from_record(*r));
            continue;
        }
        slot &s = slots[it->second];
        if (s.kept != nullptr) {
            bool same = same_build(*r, s.kept->time_stamp, s.kept->counts);
            changed.push_back(same ? decode_module(old->data(), *s.kept) : module_from_record(*r));
            if (same)
                add_record(changed.back(), *r);
            s = {nullptr, changed.size() - 1};
        } else if (same_build(*r, changed[s.changed])) {
            add_record(changed[s.changed], *r);
        } else {
            changed[s.changed] = module_from_record(*r);
        }
    }

    size_t length = datafile_header_size + datafile_trailer_size;
    for (const slot &s : slots)
        length += s.kept != nullptr ? s.kept->size : encoded_size(changed[s.changed]);
    out.resize(length);
    unsigned char *p = out.data() + datafile_header_size;
    for (const slot &s : slots) {
        if (s.kept != nullptr) {
            std::memcpy(p, old->data() + s.kept->offset, s.kept->size);
            p += s.kept->size;
        } else {
            p = encode_module(p, changed[s.changed]);
        }
    }
    finish_datafile(out.data(), out.size(), static_cast<uint32_t>(slots.size()));
    return true;
}
