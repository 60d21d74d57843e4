/*
 * Turns the datafiles found below a folder into one comparable text. dump_datafiles walks the
 * folder for names that is_datafile_name accepts and sorts their relative paths. It reads each
 * file with read_datafile and writes a "file" line for it, then put_module writes each module's
 * fields and put_array writes each array. Names go through escape_name, so any byte stays visible
 * on a single line.
 */
#include "datafile_dump.h"

#include "datafile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace fs = std::filesystem;

namespace e2e {

namespace {

// Bytes 0x21..0x7E except '\' as they are, every other byte as \xHH: the
// same escaping as the library double's log.
std::string escape_name(const std::string &name) {
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x21 && byte <= 0x7E && byte != '\\') {
            text += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        }
    }
    return text;
}

// Ends in ".dat" in any letter case, as the receiver's -o rule accepts.
bool is_datafile_name(const std::string &name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".dat";
}

// Writes one indented line: the label, then each value after a space, or " none" when the array is
// empty, e.g. {13, 0} gives "  counters_1 13 0".
void put_array(std::string &out, const char *label, const std::vector<uint32_t> &values) {
    out += "  ";
    out += label;
    if (values.empty()) out += " none";
    for (const uint32_t value : values) out += ' ' + std::to_string(value);
    out += '\n';
}

// The counts line holds five sizes, those of counters_1, counters_2, counters_3, counters_5 and
// timers_1, in that order; every one of the seven arrays then gets its own line.
void put_module(std::string &out, const datafile_module &m) {
    out += "module name=" + escape_name(m.name) + " time_stamp=" + std::to_string(m.time_stamp) +
           " word_after_stamp=" + std::to_string(m.word_after_stamp) + '\n';
    out += "  counts " + std::to_string(m.counters_1.size()) + ' ' + std::to_string(m.counters_2.size()) + ' ' +
           std::to_string(m.counters_3.size()) + ' ' + std::to_string(m.counters_5.size()) + ' ' +
           std::to_string(m.timers_1.size()) + '\n';
    put_array(out, "counters_1", m.counters_1);
    put_array(out, "counters_2", m.counters_2);
    put_array(out, "counters_3", m.counters_3);
    put_array(out, "counters_4", m.counters_4);
    put_array(out, "counters_5", m.counters_5);
    put_array(out, "timers_1", m.timers_1);
    put_array(out, "timers_2", m.timers_2);
}

}  // namespace

std::string dump_datafiles(const fs::path &dir, std::string &failure) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads keep a bad folder from throwing: a failed construction or increment
    // sets ec, which ends the loop and is reported below.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Relative paths keep the dump independent of where the temporary folder lies.
        if (it->is_regular_file() && is_datafile_name(it->path().filename().string()))
            names.push_back(fs::relative(it->path(), dir).string());
    }
    if (ec) {
        failure = "cannot walk " + dir.string() + ": " + ec.message();
        // On failure the caller gets an empty dump and must check `failure` first.
        return {};
    }
    // Plain std::string order compares byte by byte, so the order does not depend on the locale.
    std::sort(names.begin(), names.end());

    std::string out;
    for (const std::string &name : names) {
        const datafile_contents contents = read_datafile((dir / name).string());
        out += "file " + escape_name(name);
        if (contents.status != datafile_status::ok) {
            // An unreadable file does not stop the dump: its error goes on the file line and the
            // next file follows.
            out += " unreadable: " + contents.error + '\n';
            continue;
        }
        out += '\n';
        for (const datafile_module &m : contents.modules) put_module(out, m);
    }
    return out;
}

}  // namespace e2e
