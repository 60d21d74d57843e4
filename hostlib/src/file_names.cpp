// file_names.cpp - the file a datafile path names, and the names of its
// lock and temporary files.
#include "file_names.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <unistd.h>

namespace {

// Linux follows at most 40 links while it resolves one path.
constexpr int max_links = 40;

// The longest suffix that a temporary file adds to the stem: a pid and a
// serial number of up to ten digits each, and the dot between them.
constexpr size_t temp_number_room = 21;
constexpr char temp_marker[] = ".zor-tmp.";
constexpr char lock_suffix[] = ".lock";

// The target of the symbolic link `path`; false when `path` is no link
// (or cannot be read as one).
bool read_link(const std::string &path, std::string &target)
{
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            target = std::move(buffer);
            return true;
        }
        buffer.resize(2 * buffer.size());
    }
}

// The path up to and including its last "/" (empty when it has none).
std::string folder_prefix(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// FNV-1a, 64 bits: enough to tell the long names of one folder apart.
uint64_t name_hash(const std::string &name)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string last_component(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int resolve_links(const std::string &path, std::string &file)
{
    file = path;
    std::string target;
    for (int links = 0; read_link(file, target); ++links) {
        if (links == max_links)
            return ELOOP;
        file = target.starts_with('/') ? target : folder_prefix(file) + target;
    }
    return 0;
}

std::string fitted_name(const std::string &name, size_t room)
{
    if (name.size() + room <= NAME_MAX)
        return name;
    static const char digits[] = "0123456789abcdef";
    std::string hash(16, '0');
    uint64_t h = name_hash(name);
    for (int i = 15; i >= 0; --i, h >>= 4)
        hash[static_cast<size_t>(i)] = digits[h & 15];
    size_t keep = NAME_MAX - room - 1 - hash.size();
    return name.substr(0, keep) + "." + hash;
}

std::string lock_path(const std::string &file)
{
    const size_t room = sizeof lock_suffix - 1;
    return folder_prefix(file) + fitted_name(last_component(file), room) + lock_suffix;
}

std::string temp_stem(const std::string &file)
{
    size_t room = sizeof temp_marker - 1 + temp_number_room;
    return folder_prefix(file) + fitted_name(last_component(file), room) + temp_marker;
}

bool is_temp_name(const std::string &name, const std::string &stem_name)
{
    if (name.size() <= stem_name.size() || name.compare(0, stem_name.size(), stem_name) != 0)
        return false;
    const char *tail = name.c_str() + stem_name.size();
    const char *p = tail;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (p == tail || *p != '.')
        return false;
    const char *q = ++p;
    while (std::isdigit(static_cast<unsigned char>(*q)))
        ++q;
    return q != p && *q == '\0';
}
