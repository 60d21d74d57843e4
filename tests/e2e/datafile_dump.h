// Text dump of the coverage datafiles that a run of the receiver left with
// the real datafile library, for comparison with a case's
// expected/datafiles (the format is in README.md).
#ifndef ZOR_E2E_DATAFILE_DUMP_H
#define ZOR_E2E_DATAFILE_DUMP_H

#include <filesystem>
#include <string>

namespace e2e {

// Dumps every file below `dir` whose name ends in ".dat" (any letter case),
// by relative path in byte order.
// `failure` receives why the folder could not be walked, if it could not.
std::string dump_datafiles(const std::filesystem::path &dir, std::string &failure);

}  // namespace e2e

#endif  // ZOR_E2E_DATAFILE_DUMP_H
