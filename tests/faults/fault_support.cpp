// fault_support.cpp - whole-file reads, the receiver as a child process and
// counted modules for the fault tests (see fault_support.h).
#include "fault_support.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace zor_fault {

// Reads through rdbuf, so an empty file yields an empty string; only a failed open gives nullopt.
std::optional<std::string> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const std::string &path, std::string_view bytes)
{
    // Creates the file or truncates it, so earlier contents never survive.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string byte_difference(const std::optional<std::string> &before,
                            const std::optional<std::string> &now)
{
    if (before == now)
        return "";
    if (!before || !now)
        return before ? "the file is gone" : "the file appeared";
    // Counts the shared leading bytes. For example, "abc" before and "abd" now gives "3 bytes
    // before, 3 now, first difference at byte 2"; when one is a prefix of the other, `at` ends at
    // the shorter size.
    size_t at = 0;
    while (at < before->size() && at < now->size() && (*before)[at] == (*now)[at])
        ++at;
    return std::to_string(before->size()) + " bytes before, " + std::to_string(now->size()) +
           " now, first difference at byte " + std::to_string(at);
}

std::vector<std::string> temp_files_in(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload means a missing or unreadable folder gives an empty list instead of
    // throwing. Entries of any type match, and only bare names are returned.
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.find(".tmp.") != std::string::npos || name.find("-tmp.") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

namespace {

zor_test::child_setup setup_of(const launch &how)
{
    zor_test::child_setup setup;
    setup.program = how.program;
    setup.args = how.args;
    setup.env = how.env;
    setup.work_dir = how.work_dir;
    // A pipe takes precedence over a named stdin_file; with neither, `input` keeps its default.
    if (how.stdin_pipe) {
        setup.input = zor_test::child_input::pipe;
    } else if (!how.stdin_file.empty()) {
        setup.input = zor_test::child_input::file;
        setup.input_file = how.stdin_file;
    }
    // SIGXFSZ stays at its default, as a user's shell leaves it: that a
    // write past the limit fails with EFBIG instead of killing is the
    // receiver's own doing.
    if (how.file_size_limit != RLIM_INFINITY)
        setup.limits.emplace_back(RLIMIT_FSIZE, how.file_size_limit);
    setup.user = how.user;
    return setup;
}

}  // namespace

child::child(const launch &how) : zor_test::child_process(setup_of(how)) {}

outcome child::wait(std::chrono::milliseconds limit)
{
    // Turns the relative limit into an absolute deadline for finish.
    return finish(std::chrono::steady_clock::now() + limit);
}

outcome run(const launch &how, std::chrono::milliseconds limit)
{
    child process(how);
    outcome end = process.wait(limit);
    // A start or wait failure is copied into err, so that assertions printing end.err show why.
    if (!end.failure.empty())
        end.err = end.failure;
    return end;
}

zor_test::module_values counted_module(const std::string &name, const std::string &data_file,
                                       size_t width, uint32_t salt)
{
    auto values = [salt](size_t count, uint32_t shift) {
        std::vector<uint32_t> v(count);
        // Each index with i % 5 == 3 is 0, and every other entry is in 1..50. For example, with
        // salt 1 and shift 0, entry 0 is 1 + (0 + 1 + 0) % 50 = 2 and entry 3 is 0. Index 0 is
        // never 0, which lets multiple_of divide by counters_1[0].
        for (size_t i = 0; i < count; ++i)
            v[i] = i % 5 == 3 ? 0 : 1 + static_cast<uint32_t>((i * 7 + salt + shift) % 50);
        return v;
    };
    zor_test::module_values m;
    m.name = name;
    m.data_file = data_file;
    m.time_stamp = 1700000000u + salt;
    m.word_after_stamp = salt;
    m.counters_1 = values(width, 0);
    // Array sizes follow width. For example, width 64 gives 64, 32, 16, 16, 3, 8 and 8 entries.
    m.counters_2 = values(width / 2, 1);
    m.counters_3 = values(width / 4, 2);
    m.counters_4 = values(width / 4, 3);
    m.counters_5 = values(3, 4);
    m.timers_1 = values(width / 8, 5);
    m.timers_2 = values(width / 8, 6);
    return m;
}

datafile_module times(const zor_test::module_values &base, uint32_t k)
{
    auto scaled = [k](std::vector<uint32_t> v) {
        for (uint32_t &x : v)
            x *= k;
        return v;
    };
    datafile_module m;
    // The name, time stamp and word after the stamp are copied as they are; only the arrays are
    // multiplied.
    m.name = base.name;
    m.time_stamp = base.time_stamp;
    m.word_after_stamp = base.word_after_stamp;
    m.counters_1 = scaled(base.counters_1);
    m.counters_2 = scaled(base.counters_2);
    m.counters_3 = scaled(base.counters_3);
    m.counters_4 = scaled(base.counters_4);
    m.counters_5 = scaled(base.counters_5);
    m.timers_1 = scaled(base.timers_1);
    m.timers_2 = scaled(base.timers_2);
    return m;
}

std::optional<uint32_t> multiple_of(const std::vector<datafile_module> &got,
                                    const std::vector<zor_test::module_values> &base,
                                    std::string &why)
{
    // Both a count mismatch and an empty base give nullopt with a reason.
    if (got.size() != base.size() || base.empty()) {
        why = "the datafile holds " + std::to_string(got.size()) + " module(s), expected " +
              std::to_string(base.size());
        return std::nullopt;
    }
    if (got[0].counters_1.empty()) {
        why = "module " + got[0].name + " has no counters_1";
        return std::nullopt;
    }
    // k comes from the first entry alone, by integer division. For example, 6 against a base of 2
    // gives 3. Any ratio that is not exact or not shared by every module then fails the
    // whole-module comparison below.
    const uint32_t k = got[0].counters_1[0] / base[0].counters_1[0];
    for (size_t i = 0; i < base.size(); ++i) {
        if (got[i] != times(base[i], k)) {
            why = "module " + std::to_string(i) + " (" + got[i].name + ") is not " +
                  std::to_string(k) + " times its base: the appends are mixed or lost";
            return std::nullopt;
        }
    }
    return k;
}

}  // namespace zor_fault
