// merge.h - adding appended module records to one datafile.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "datafile_format.h"
#include "hostlib.h"
#include "result.h"

// Module names to slot numbers: open addressing over a table of hashes
// and slot numbers that is kept from one merge to the next; the names
// themselves are looked up in the slots' list of names.
class name_index {
public:
    static constexpr uint32_t none = UINT32_MAX;

    // Empties the index and makes room for `names` names.
    void reset(size_t names);

    // The slot of `name`, whose name_hash is `hash`, where names[slot] is
    // each slot's name; or, when the index lacks it, none after adding it
    // as slot `slot`.
    uint32_t find_or_add(std::string_view name, size_t hash, uint32_t slot,
                         const std::vector<std::string_view> &names);

private:
    struct entry {
        uint32_t hash;
        uint32_t slot;  // none: empty
    };
    std::vector<entry> entries_;
    size_t mask_ = 0;
};

// What a merge works in, kept from one merge to the next so that a merge
// into a datafile of a size seen before allocates nothing.
struct merge_workspace {
    // One module of the new datafile: an old one (`old` indexes the
    // datafile's spans) or a new one; `base` is the record that replaced or
    // brought it (null: the old module's bytes), and `first_add`..`last_add`
    // chain the records to add to it after that, in arrival order.
    struct slot {
        static constexpr uint32_t none = UINT32_MAX;
        uint32_t old = none;
        const module_record *base = nullptr;
        uint32_t first_add = none, last_add = none;
        bool touched = false;
    };
    struct addition {
        const module_record *record;
        uint32_t next;
    };

    std::vector<module_span> spans;
    name_index index;  // name -> slot
    std::vector<std::string_view> names;  // of each slot
    std::vector<slot> slots;
    std::vector<addition> additions;
    std::vector<uint32_t> touched;  // slots of old modules that change
};

// Merges `records`, taken in the order given (oldest first), into the
// datafile whose bytes `bytes` holds (when `exists`; otherwise there is
// none yet), and leaves the new datafile's bytes in `bytes`.  `spare` is a
// second buffer for the merges that cannot work in place.
//
// A module is identified by its name.  When the datafile holds one of that
// name with the same time stamp and the same five counts, every array is
// added to it entry by entry, saturating at 4294967295, and its word after
// the stamp becomes the record's; otherwise (a new module, or one rebuilt
// with another stamp or other counts) the record's module takes its place,
// or the end of the datafile when it is new.  Modules that no record names
// stay as they are, byte for byte.  Each record's arrays must be present as
// its counts say.
//
// The old bytes are checked, checksum included, before anything changes;
// the merge then changes in place the modules that the records name (and
// appends the new ones), and brings the checksum up to date from the old
// one and the changed stretches.  Only when a rebuilt module changes size
// is the datafile copied, module by module, into `spare` (then swapped into
// `bytes`).  Cost: linear in the size of the datafile and of the records.
//
// Fails with zor_err_invalid_datafile, the reason as message, when the old
// bytes are not a valid datafile; `bytes` is then unchanged.
result merge_into_datafile(bool exists, byte_buffer &bytes, byte_buffer &spare,
                           const std::vector<const module_record *> &records,
                           merge_workspace &work);
