// decode_bench.cpp - the receiver's decoding over a log held in memory, with
// a datafile library that does nothing and no console output.  Bytes per
// second are the log's bytes, framing and noise included, as the program
// would read them.
//
//   BM_read_input/F     read_input_char until the end: the reader alone
//   BM_decode_log/F     the whole run, as "zor2dat -s": marker search,
//                       parse_sequence, hand-over and release, per pass
//
// F is 0 for raw mode, 1 for line-prefix mode.  The log reaches the reader
// through a read function that copies it in pieces of the reader's asking,
// as read(2) from the page cache would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <sys/types.h>

#include "input_generator.h"
#include "input_reader.h"
#include "run_control.h"

namespace {

constexpr uint64_t log_bytes = 8'000'000;

zor_bench::log_framing framing_of(const benchmark::State &state)
{
    return state.range(0) == 0 ? zor_bench::log_framing::raw : zor_bench::log_framing::line_prefix;
}

// One log per framing, made on first use and kept for every run.
const std::string &log_text(zor_bench::log_framing framing)
{
    static std::map<zor_bench::log_framing, std::string> logs;
    auto it = logs.find(framing);
    if (it == logs.end()) {
        zor_bench::log_options options;
        options.framing = framing;
        options.target_bytes = log_bytes;
        it = logs.emplace(framing, zor_bench::generate_log_text(options)).first;
    }
    return it->second;
}

struct memory_log {
    const std::string *text;
    size_t position;
};

ssize_t read_log(void *context, unsigned char *buffer, size_t size)
{
    auto *log = static_cast<memory_log *>(context);
    size_t count = std::min(size, log->text->size() - log->position);
    std::memcpy(buffer, log->text->data() + log->position, count);
    log->position += count;
    return static_cast<ssize_t>(count);
}

void BM_read_input(benchmark::State &state)
{
    const std::string &text = log_text(framing_of(state));
    for (auto _ : state) {
        memory_log log{&text, 0};
        reset_receiver(read_log, &log);
        uint64_t delivered = 0;
        while (read_input_char() >= 0)
            ++delivered;
        benchmark::DoNotOptimize(delivered);
    }
    reset_receiver();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_decode_log(benchmark::State &state)
{
    const std::string &text = log_text(framing_of(state));
    char program[] = "zor2dat", silent_flag[] = "-s", input_flag[] = "-i", input_name[] = "log";
    char *argv[] = {program, silent_flag, input_flag, input_name, nullptr};
    for (auto _ : state) {
        memory_log log{&text, 0};
        reset_receiver(read_log, &log);
        if (run_receiver(4, argv) != 0) {
            state.SkipWithError("the generated log did not parse");
            break;
        }
    }
    reset_receiver();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_read_input)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_log)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
