// input_generator.h - realistic encoded coverage logs for the benchmarks.
//
// A log is what a test rig captures from a target's console over many test
// runs: boot and test chatter, and after each run one data sequence with the
// coverage of every module of the firmware image that ran.  The generator
// keeps a few images (a few hundred to a few thousand modules each, every
// image with its own datafile and build time stamp); each sequence is one run
// of one image.  Counter arrays are mostly zero (untested code), written with
// zero runs; the non-zero counters and the timers take every width from one
// to six digits.  Everything comes from one seed, so the same options give
// the same bytes on every machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "encoded_writer.h"

namespace zor_bench {

enum class log_framing { raw, line_prefix };

struct log_options {
    log_framing framing = log_framing::raw;
    // The log ends with the first sequence that brings it to this size.
    uint64_t target_bytes = 10'000'000;
    uint64_t seed = 1;
    // Characters of a line without its line end; in line-prefix mode the
    // "DIROZAD:" prefix is part of it.
    std::size_t line_length = 100;
    std::string line_end = "\n";
    // Stretches of at least this many zero fields are written as one run.
    uint32_t zero_run_min = 2;
};

struct log_summary {
    uint64_t bytes = 0;
    uint64_t sequences = 0;
    uint64_t modules = 0;
};

// Small deterministic generator (splitmix64): the same numbers everywhere,
// unlike the distributions of the standard library.
class random_source {
public:
    explicit random_source(uint64_t seed) : state_(seed) {}
    uint64_t next();
    // Uniform in [low, high].
    uint64_t between(uint64_t low, uint64_t high);
    // True with the given chance (0 to 1).
    bool chance(double p);

private:
    uint64_t state_;
};

// The shape of one module of an image: everything but the counter values.
struct module_shape {
    std::string name;
    uint32_t count_1 = 1, count_2 = 0, count_3_4 = 0, count_5 = 0, count_timers = 0;
    uint32_t word_after_stamp = 0;
};

struct firmware_image {
    std::string data_file;
    uint32_t time_stamp = 0;
    std::vector<module_shape> modules;
};

// An image of `modules` modules bound for `data_file`.
firmware_image make_image(uint32_t modules, const std::string &data_file, random_source &random);

// The coverage of one run of a module: mostly-zero counters, a few busy ones.
zor_test::module_values run_module(const firmware_image &image, const module_shape &shape,
                                   random_source &random);

// Writes the whole log through `sink`, one piece at a time (a sequence with
// its noise lines), and tells what it wrote.
log_summary generate_log(const log_options &options,
                         const std::function<void(std::string_view)> &sink);

// The same log in one string.
std::string generate_log_text(const log_options &options, log_summary *summary = nullptr);

}  // namespace zor_bench
