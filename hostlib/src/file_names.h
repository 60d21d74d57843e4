// file_names.h - the names that an update of one datafile uses: the file a
// path names through its symbolic links, and the lock and temporary files
// beside it.
#pragma once

#include <string>

// The folder part of `path` ("." when it has none, "/" for the root) and
// its last component.
std::string folder_of(const std::string &path);
std::string last_component(const std::string &path);

// Follows the symbolic links of the last component of `path`, a chain of
// them included, to the file they end at (which need not exist: a dangling
// link ends at the file it names).  A relative link is taken relative to
// the folder of the link.  Returns 0 with the file in `file` (`path` itself
// when it is no link), or ELOOP after 40 links.
int resolve_links(const std::string &path, std::string &file);

// The lock file of the datafile `file`: "<file>.lock".
std::string lock_path(const std::string &file);

// The beginning shared by the names of the temporary files of the datafile
// `file`: "<file>.zor-tmp."; each is followed by "<pid>.<n>".
std::string temp_stem(const std::string &file);

// True when `name` (a name in the datafile's folder, without the folder) is
// the stem's last component followed by "<digits>.<digits>".
bool is_temp_name(const std::string &name, const std::string &stem_name);

// A name within the file system's limit once `room` more bytes are added:
// `name` itself when it fits, otherwise its beginning followed by "." and 16
// hexadecimal digits of a hash of the whole name.  Public for the tests.
std::string fitted_name(const std::string &name, size_t room);
