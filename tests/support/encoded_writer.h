// encoded_writer.h - writes encoded coverage text, the way the target side
// does, for tests and benchmark inputs.
//
// A module becomes a block of base-62 fields, each closed by ",":
//   "MODUL," name-length, data-file-length, count_1, count_2, count_3_4,
//   count_5, count_timers, time stamp, word after it, one field per byte of
//   the name, one per byte of the data-file name, then counters_1..5 and
//   timers_1..2 entry by entry.
// A sequence is "<START:" + blocks + ">".  The stream around the sequences is
// either raw (the sequences as they are, optionally broken into lines of L
// characters anywhere) or line-prefix ("DIROZAD:" + up to L characters of
// data on each line, other lines in between are ignored by the reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zor_test {

// The values of one module, as the module record carries them.  The counts
// come from the vectors: count_3_4 from counters_3 and counters_4, and
// count_timers from timers_1 and timers_2, whose sizes must be equal.
struct module_values {
    std::string name;
    std::string data_file;
    uint32_t time_stamp = 0;
    uint32_t word_after_stamp = 0;
    std::vector<uint32_t> counters_1;
    std::vector<uint32_t> counters_2;
    std::vector<uint32_t> counters_3;
    std::vector<uint32_t> counters_4;
    std::vector<uint32_t> counters_5;
    std::vector<uint32_t> timers_1;
    std::vector<uint32_t> timers_2;
};

struct field_options {
    // 0: every zero is its own field "0,".  K >= 1: every stretch of at least
    // K consecutive zero fields within one block is written as one zero run
    // "0N," (N in base 62); shorter stretches stay field by field.
    uint32_t zero_run_min = 0;
};

enum class framing { raw, line_prefix };

struct frame_options {
    framing mode = framing::raw;
    // Raw: a line end after every L characters of the data text (0: none).
    // Line-prefix: at most L data characters per data line (0: one data line
    // for each sequence).
    std::size_t line_length = 0;
    std::string line_end = "\n";
    // Line-prefix only: a line written between two data lines of a sequence
    // (empty: none).
    std::string noise_between_lines;
    // A line written between two sequences (empty: none).  In raw mode it
    // is joined to the data text like everything else, so it must not end
    // in a beginning of "<START:".
    std::string noise_between_sequences;
};

// The module of the documented worked example: "a.c" into "x.dat", time
// stamp 900, value after it 7, counters_1 {13, 0}, counters_3 {0},
// counters_4 {0}, timers_1 {100}, timers_2 {999}.
module_values worked_example_module();

// The base-62 digits of a value, most significant first, without the
// closing ",": 0 gives "0", 61 "z", 62 "10", 330851117 "MODUL".
std::string encode_base62(uint32_t value);

// The fields of one module block.  Throws std::invalid_argument when
// counters_3/counters_4 or timers_1/timers_2 differ in size.
std::string encode_module(const module_values &module, const field_options &options = {});

// "<START:" + the blocks of the modules in order + ">".
std::string encode_sequence(const std::vector<module_values> &modules,
                            const field_options &options = {});

// The whole input text for the given sequences (each already encoded).
std::string frame_sequences(const std::vector<std::string> &sequences,
                            const frame_options &options = {});

}  // namespace zor_test
