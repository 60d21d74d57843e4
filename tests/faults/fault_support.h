// fault_support.h - what the fault tests share: temporary folders, whole-file
// reads, the receiver started as a child process with its limits, and
// coverage modules whose counters add up to known totals.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "datafile.h"
#include "encoded_writer.h"

namespace zor_fault {

using namespace std::chrono_literals;

// A fresh folder under $TMPDIR (or /tmp), removed with all it holds.
using zor_test::temp_folder;

// The bytes of a file, or nullopt when it cannot be opened.
std::optional<std::string> read_bytes(const std::string &path);
void write_bytes(const std::string &path, std::string_view bytes);

// Empty when `now` holds the same bytes as `before` (both absent counts as
// the same); otherwise what differs, briefly.
std::string byte_difference(const std::optional<std::string> &before,
                            const std::optional<std::string> &now);

// The names in `folder` that hold "-tmp." or ".tmp.": the library's temporary
// files ("<datafile>.zor-tmp.<pid>.<n>"), and those of the form it once had.
std::vector<std::string> temp_files_in(const std::string &folder);

// TZ=UTC, LC_ALL=C and PATH: nothing of the test's own environment (no
// ZOR_DATA_PATH or ZOR_DATA_NAME) reaches the child.
using zor_test::base_environment;

// How to start one child process.
struct launch {
    std::string program = ZOR_FAULT_RECEIVER;
    std::vector<std::string> args;           // after the program name
    std::vector<std::string> env = base_environment();
    std::string work_dir;                    // empty: the test's own
    std::string stdin_file;                  // read on standard input; empty: /dev/null
    bool stdin_pipe = false;                 // a pipe fed with child::write_input instead
    rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE (SIGXFSZ left at its default)
    std::optional<uid_t> user;               // run as this user (and group of that number)
};

// Exit code of a child whose set-up or exec failed; its standard error says why.
inline constexpr int launch_failed = zor_test::setup_failed;

// How a child ended: exited, exit_code, signal, timed_out, out, err, and
// describe(): "exit code 1", "killed by signal 9", ...
using outcome = zor_test::child_result;

// One child process, its standard output and standard error captured (see
// child_process.h).
class child : public zor_test::child_process {
public:
    explicit child(const launch &how);
    // Waits for the end, killing the child when `limit` passes first.
    outcome wait(std::chrono::milliseconds limit);
};

// Starts, feeds nothing more, and waits.
outcome run(const launch &how, std::chrono::milliseconds limit = 30s);

// A module named `name` for `data_file` with `width` entries in counters_1
// and proportionally fewer in the other arrays; no entry of counters_1 is 0
// at index 0, some others are 0.  `salt` varies the values.
zor_test::module_values counted_module(const std::string &name, const std::string &data_file,
                                       size_t width, uint32_t salt);

// The module as the datafile holds it after `times` appends of it.
datafile_module times(const zor_test::module_values &base, uint32_t times);

// How many appends of `base` (in its order) the datafile modules `got` hold:
// every array entry `k` times its base value, nothing else; nullopt, with
// `why`, when `got` is no such multiple.
std::optional<uint32_t> multiple_of(const std::vector<datafile_module> &got,
                                    const std::vector<zor_test::module_values> &base,
                                    std::string &why);

}  // namespace zor_fault
