// merge.cpp - adding appended module records to one datafile.
#include "merge.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string_view>

namespace {

using slot = merge_workspace::slot;

// Updating the checksum from the old one costs two passes over each
// changed stretch and one combination (about as much as a pass over this
// many bytes) per stretch; a new checksum costs one pass over the whole.
constexpr size_t combination_cost = 4096;

module_view view_of(const module_record &r)
{
    module_view v;
    v.name = r.name;
    v.time_stamp = r.time_stamp;
    v.word_after_stamp = r.word_after_stamp;
    const uint32_t counts[module_counts] = {r.count_1, r.count_2, r.count_3_4, r.count_5,
                                            r.count_timers};
    std::copy(std::begin(counts), std::end(counts), v.counts);
    const uint32_t *arrays[module_arrays] = {r.counters_1, r.counters_2, r.counters_3,
                                             r.counters_4, r.counters_5, r.timers_1,
                                             r.timers_2};
    std::copy(std::begin(arrays), std::end(arrays), v.arrays);
    return v;
}

bool same_build(const module_record &r, uint32_t time_stamp,
                const uint32_t (&counts)[module_counts])
{
    return r.time_stamp == time_stamp && r.count_1 == counts[0] && r.count_2 == counts[1] &&
           r.count_3_4 == counts[2] && r.count_5 == counts[3] && r.count_timers == counts[4];
}

bool same_build(const module_record &r, const module_record &base)
{
    const uint32_t counts[module_counts] = {base.count_1, base.count_2, base.count_3_4,
                                            base.count_5, base.count_timers};
    return same_build(r, base.time_stamp, counts);
}

// Adds `count` values, entry by entry and saturating at 4294967295, to the
// encoded array at `at`; returns its end.
unsigned char *add_array(unsigned char *at, const uint32_t *values, uint32_t count)
{
    if constexpr (std::endian::native == std::endian::little) {
        // The encoding is the memory layout here: a loop the compiler can
        // turn into vector instructions.
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t old;
            std::memcpy(&old, at + field_width::value * i, sizeof old);
            const uint32_t sum = old + values[i];
            const uint32_t saturated = sum < old ? UINT32_MAX : sum;
            std::memcpy(at + field_width::value * i, &saturated, sizeof saturated);
        }
        return at + field_width::value * count;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t old = field_reader(at).u32();
        const uint32_t sum = old + values[i];
        field_writer(at).u32(sum < old ? UINT32_MAX : sum);
        at += field_width::value;
    }
    return at;
}

// Adds the record's arrays to the encoded arrays that start at `values`.
void add_values(unsigned char *values, const module_record &r)
{
    values = add_array(values, r.counters_1, r.count_1);
    values = add_array(values, r.counters_2, r.count_2);
    values = add_array(values, r.counters_3, r.count_3_4);
    values = add_array(values, r.counters_4, r.count_3_4);
    values = add_array(values, r.counters_5, r.count_5);
    values = add_array(values, r.timers_1, r.count_timers);
    add_array(values, r.timers_2, r.count_timers);
}

class merger {
public:
    explicit merger(merge_workspace &work) : work_(work) {}

    // The size of the slot's module in the new datafile.
    size_t new_size(const slot &s) const
    {
        return s.base != nullptr ? encoded_size(view_of(*s.base)) : work_.spans[s.old].size;
    }

    // Writes the slot's module at `at`, where the old module's bytes already
    // are unless the slot has a base record.
    void write(unsigned char *at, const slot &s) const
    {
        if (s.base != nullptr)
            encode_module(at, view_of(*s.base));
        if (s.first_add == slot::none)
            return;
        const size_t name_size = field_reader(at).u32();
        unsigned char *const fields = at + field_width::name_length + name_size;
        const module_record *last = nullptr;
        for (uint32_t k = s.first_add; k != slot::none; k = work_.additions[k].next) {
            last = work_.additions[k].record;
            add_values(fields + module_fields_size, *last);
        }
        field_writer word(fields + field_width::time_stamp);
        word.u32(last->word_after_stamp);
    }

private:
    merge_workspace &work_;
};

}  // namespace

void name_index::reset(size_t names)
{
    // At most half full, so that probes stay short.
    size_t size = 16;
    while (size < 2 * names)
        size *= 2;
    if (entries_.size() < size)
        entries_.resize(size);
    std::fill_n(entries_.begin(), size, entry{0, none});
    mask_ = size - 1;
}

uint32_t name_index::find_or_add(std::string_view name, size_t hash, uint32_t slot,
                                 const std::vector<std::string_view> &names)
{
    const auto short_hash = static_cast<uint32_t>(hash >> 32 ^ hash);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
        entry &e = entries_[at];
        if (e.slot == none) {
            e = {short_hash, slot};
            return none;
        }
        if (e.hash == short_hash && names[e.slot] == name)
            return e.slot;
    }
}

result merge_into_datafile(bool exists, byte_buffer &bytes, byte_buffer &spare,
                           const std::vector<const module_record *> &records,
                           merge_workspace &work)
{
    work.spans.clear();
    work.slots.clear();
    work.additions.clear();
    work.names.clear();
    work.touched.clear();

    // The old datafile, checked; no datafile yet counts as an empty one.
    uint32_t body_crc = 0;
    if (exists) {
        if (result scanned = scan_datafile(bytes.data(), bytes.size(), work.spans, &body_crc);
            !scanned.ok())
            return scanned;
    } else {
        bytes.resize(datafile_header_size + datafile_trailer_size);
        finish_datafile(bytes.data(), bytes.size(), 0);
        body_crc = checksum(bytes.data(), datafile_header_size);
    }
    const std::vector<module_span> &spans = work.spans;

    // Slot i is the old module i; the names are viewed in the old bytes or
    // in the records' own texts, and are not used once the bytes change.
    work.index.reset(spans.size() + records.size());
    work.slots.reserve(spans.size() + records.size());
    work.names.reserve(spans.size() + records.size());
    for (uint32_t i = 0; i < spans.size(); ++i) {
        work.names.push_back(spans[i].name);
        if (work.index.find_or_add(spans[i].name, spans[i].name_hash, i, work.names) !=
            name_index::none)
            return result::failure(zor_err_invalid_datafile, "module name \"" +
                                                                 std::string(spans[i].name) +
                                                                 "\" appears twice");
        work.slots.push_back({.old = i});
    }
    // Records mostly come in the order of the datafile's modules (a run of
    // a firmware image lists its modules as the first run did): try the
    // slot after the last record's before the index.
    size_t next = 0;
    for (const module_record *r : records) {
        const std::string_view name = r->name;
        uint32_t found;
        if (next < work.names.size() && work.names[next] == name)
            found = static_cast<uint32_t>(next);
        else
            found = work.index.find_or_add(name, name_hash(name),
                                           static_cast<uint32_t>(work.slots.size()), work.names);
        if (found == name_index::none) {
            next = work.slots.size() + 1;
            work.slots.push_back({.base = r});
            work.names.push_back(name);
            continue;
        }
        next = size_t(found) + 1;
        slot &s = work.slots[found];
        const bool same = s.base != nullptr
                              ? same_build(*r, *s.base)
                              : same_build(*r, spans[s.old].time_stamp, spans[s.old].counts);
        if (same) {
            const auto k = static_cast<uint32_t>(work.additions.size());
            work.additions.push_back({r, slot::none});
            (s.first_add == slot::none ? s.first_add : work.additions[s.last_add].next) = k;
            s.last_add = k;
        } else {
            s.base = r;
            s.first_add = s.last_add = slot::none;
        }
        if (s.old != slot::none && !s.touched) {
            s.touched = true;
            work.touched.push_back(found);
        }
    }
    std::sort(work.touched.begin(), work.touched.end());

    const merger merge(work);
    const auto module_count = static_cast<uint32_t>(work.slots.size());
    const size_t old_body = bytes.size() - datafile_trailer_size;
    size_t new_body = old_body;
    size_t touched_bytes = 0;
    bool in_place = true;
    for (uint32_t t : work.touched) {
        const size_t size = merge.new_size(work.slots[t]);
        in_place = in_place && size == spans[t].size;
        new_body += size - spans[t].size;
        touched_bytes += spans[t].size;
    }
    for (size_t i = spans.size(); i < work.slots.size(); ++i)
        new_body += merge.new_size(work.slots[i]);
    const size_t new_file = new_body + datafile_trailer_size;

    if (!in_place) {
        // A rebuilt module changed size: copy the modules around it.
        spare.resize(new_file);
        const unsigned char *const old = bytes.data();
        unsigned char *out = spare.data() + datafile_header_size;
        size_t run_from = 0, run_size = 0;  // untouched old modules, not yet copied
        auto copy_run = [&] {
            if (run_size != 0)
                std::memcpy(out, old + run_from, run_size);
            out += run_size;
            run_size = 0;
        };
        for (const slot &s : work.slots) {
            if (s.old != slot::none && !s.touched) {
                if (run_size == 0)
                    run_from = spans[s.old].offset;
                run_size += spans[s.old].size;
                continue;
            }
            copy_run();
            if (s.base == nullptr)
                std::memcpy(out, old + spans[s.old].offset, spans[s.old].size);
            merge.write(out, s);
            out += merge.new_size(s);
        }
        copy_run();
        finish_datafile(spare.data(), new_file, module_count);
        std::swap(bytes, spare);
        return result();
    }

    // In place: change each stretch of touched modules, then the header,
    // then append the new modules.  The old checksum is brought up to date
    // with what each change does to it (the CRC-32 is linear: a stretch that
    // changes from A to B changes the checksum by crc(A) ^ crc(B) carried
    // past the bytes after it), unless the changes cover so much of the file
    // that one pass over all of it costs less: the new checksum is then
    // taken front to back, each changed stretch right after it is made.
    const bool update_checksum =
        2 * touched_bytes + combination_cost * work.touched.size() < old_body;
    unsigned char *p = bytes.data();
    size_t crc_end = 0;  // without update_checksum: body_crc covers the bytes before this
    if (!update_checksum)
        body_crc = 0;
    auto change = [&](size_t from, size_t to, auto &&make_change) {
        if (update_checksum) {
            const uint32_t before = checksum(p + from, to - from);
            make_change();
            body_crc ^= combine_checksums(before ^ checksum(p + from, to - from), 0, old_body - to);
        } else {
            body_crc = checksum(p + crc_end, from - crc_end, body_crc);
            make_change();
            body_crc = checksum(p + from, to - from, body_crc);
            crc_end = to;
        }
    };
    if (new_body != old_body) {
        constexpr size_t from = field_width::magic + field_width::version;
        change(from, datafile_header_size, [&] {
            field_writer header(p + from);
            header.u32(module_count);
            header.u64(new_file);
        });
    }
    for (size_t i = 0; i < work.touched.size();) {
        size_t j = i + 1;
        const size_t from = spans[work.touched[i]].offset;
        size_t to = from + spans[work.touched[i]].size;
        for (; j < work.touched.size() && spans[work.touched[j]].offset == to; ++j)
            to += spans[work.touched[j]].size;
        change(from, to, [&] {
            for (size_t k = i; k < j; ++k)
                merge.write(p + spans[work.touched[k]].offset, work.slots[work.touched[k]]);
        });
        i = j;
    }
    if (!update_checksum)
        body_crc = checksum(p + crc_end, old_body - crc_end, body_crc);
    if (new_body != old_body) {
        bytes.resize(new_file);
        p = bytes.data();
        unsigned char *at = p + old_body;
        uint32_t added_crc = 0;
        for (size_t i = spans.size(); i < work.slots.size(); ++i) {
            const size_t size = merge.new_size(work.slots[i]);
            merge.write(at, work.slots[i]);
            added_crc = checksum(at, size, added_crc);
            at += size;
        }
        body_crc = combine_checksums(body_crc, added_crc, new_body - old_body);
    }
    field_writer(p + new_body).u32(body_crc);
    return result();
}
