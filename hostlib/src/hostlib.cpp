// hostlib.cpp - the datafile library's three C functions.
//
// zor_host_append resolves each record's datafile from the environment as
// it stands at the call, checks the whole list before touching any file,
// then updates the datafiles one at a time, in the order in which their
// first module arrived; each update is atomic on its own (file_update.h).
#include "hostlib.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "errors.h"
#include "file_update.h"
#include "merge.h"

namespace {

bool initialised = false;

// What appends work in, kept for the life of the process: the library
// lives as long as the receiver, and each append of a datafile as large as
// one before then allocates nothing.
struct append_workspace {
    update_buffers buffers;
    merge_workspace merge;
};
append_workspace workspace;

// An environment variable that is set and not empty, otherwise null.
const char *env_value(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The two variables as they stand at the call, each null when unset or empty.
struct datafile_naming {
    const char *name_override = env_value("ZOR_DATA_NAME");
    const char *folder = env_value("ZOR_DATA_PATH");
};

// The record's datafile name, replaced by ZOR_DATA_NAME when that is set,
// and put in the folder ZOR_DATA_PATH when that is set and the name is not
// absolute.  Empty when there is no name at all.
std::string resolve_datafile(const char *data_file, const datafile_naming &naming)
{
    std::string name = naming.name_override != nullptr ? naming.name_override : data_file;
    const char *folder = naming.folder;
    if (name.empty() || folder == nullptr || name[0] == '/')
        return name;
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    return path + name;
}

// Why a record cannot be read safely, or null when it can.
const char *unusable(const module_record &r)
{
    if (r.name == nullptr)
        return "its name is missing";
    if (r.data_file == nullptr)
        return "its datafile name is missing";
    struct {
        uint32_t count;
        const uint32_t *values;
        const char *missing;
    } arrays[] = {
        {r.count_1, r.counters_1, "counters_1 is missing"},
        {r.count_2, r.counters_2, "counters_2 is missing"},
        {r.count_3_4, r.counters_3, "counters_3 is missing"},
        {r.count_3_4, r.counters_4, "counters_4 is missing"},
        {r.count_5, r.counters_5, "counters_5 is missing"},
        {r.count_timers, r.timers_1, "timers_1 is missing"},
        {r.count_timers, r.timers_2, "timers_2 is missing"},
    };
    for (const auto &a : arrays)
        if (a.count != 0 && a.values == nullptr)
            return a.missing;
    return nullptr;
}

// The records bound for one datafile, oldest first.
struct datafile_group {
    std::string path;
    std::vector<const module_record *> records;
};

result append_list(const module_record *list, std::string &current_path)
{
    std::vector<const module_record *> arrival;
    for (const module_record *r = list; r != nullptr; r = r->next)
        arrival.push_back(r);
    const datafile_naming naming;
    std::vector<datafile_group> groups;
    std::unordered_map<std::string, size_t> group_of_path;
    const char *last_data_file = nullptr;  // of the record before, in last_group
    size_t last_group = 0;
    for (size_t i = arrival.size(); i-- > 0;) {
        const module_record &r = *arrival[i];
        size_t number = arrival.size() - i;
        if (const char *why = unusable(r))
            return result::failure(zor_err_bad_record, "Module record " + std::to_string(number) +
                                                           " of the list is unusable: " + why);
        // Records of one sequence mostly name the same datafile: resolve a
        // name only when it differs from the record before's.
        if (last_data_file == nullptr || std::strcmp(r.data_file, last_data_file) != 0) {
            std::string path = resolve_datafile(r.data_file, naming);
            if (path.empty())
                return result::failure(zor_err_bad_name, "Module " + std::string(r.name) +
                                                             " names no datafile (empty name)");
            auto [it, is_new] = group_of_path.try_emplace(path, groups.size());
            if (is_new)
                groups.push_back({path, {}});
            last_group = it->second;
            last_data_file = r.data_file;
        }
        groups[last_group].records.push_back(&r);
    }
    for (const datafile_group &group : groups) {
        current_path = group.path;
        auto merge = [&group](bool exists, byte_buffer &bytes, byte_buffer &spare) {
            return merge_into_datafile(exists, bytes, spare, group.records, workspace.merge);
        };
        result updated = update_datafile(group.path, workspace.buffers, merge);
        if (!updated.ok())
            return updated;
    }
    return result();
}

// Records running out of memory, with the datafile when the text fits.
int out_of_memory(const std::string &path) noexcept
{
    try {
        if (!path.empty())
            return record_error(result::failure(zor_err_out_of_memory,
                                                "Out of memory while updating datafile " + path));
    } catch (...) {
    }
    return record_error(result::failure(zor_err_out_of_memory, std::string()));
}

}  // namespace

extern "C" int zor_host_init(void)
{
    initialised = true;
    clear_error();
    return 0;
}

extern "C" int zor_host_append(const module_record *list)
{
    if (list == nullptr)
        return 0;
    if (!initialised)
        return record_error(result::failure(zor_err_not_initialised, std::string()));
    std::string current_path;
    try {
        return record_error(append_list(list, current_path));
    } catch (const std::bad_alloc &) {
        return out_of_memory(current_path);
    } catch (...) {
        return record_error(result::failure(zor_err_internal, std::string()));
    }
}

extern "C" const char *zor_error_make_message(int code)
{
    return error_message(code);
}
