// decode_bench.cpp - the receiver's decoding stack alone, over a log held in
// memory: input reader, field decoder, number fields and sequence parser,
// with no datafile library and no console output.  Bytes per second are the
// log's bytes, framing and noise included, as the program would read them.
//
//   BM_read_input/F     read_input_char until the end: the reader alone
//   BM_decode_log/F     marker search + parse_sequence + release, per pass
//
// F is 0 for raw mode, 1 for line-prefix mode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "field_decoder.h"
#include "input_generator.h"
#include "input_reader.h"
#include "module_list.h"
#include "options.h"
#include "sequence_parser.h"

namespace {

constexpr uint64_t log_bytes = 8'000'000;
// The receiver gives its input stream a buffer of this size.
constexpr size_t stream_buffer_size = 1 << 16;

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

// Opens the log as the input stream and puts every layer back to its start.
FILE *open_log(std::string &text)
{
    FILE *stream = fmemopen(text.data(), text.size(), "r");
    if (stream)
        std::setvbuf(stream, nullptr, _IOFBF, stream_buffer_size);
    reset_input_reader(stream);
    clear_field_decoder();
    input_line = 1;
    input_column = 0;
    return stream;
}

// The marker search of the program's main loop: 0 once "<START:" is
// complete, otherwise the negative character result that ended it.
int find_marker()
{
    static constexpr char marker[] = "<START:";
    int place = 0;
    for (;;) {
        int c = read_input_char();
        if (c < 0)
            return c;
        if (c == marker[place]) {
            if (++place == 7)
                return 0;
        } else {
            place = 0;
        }
    }
}

void BM_read_input(benchmark::State &state)
{
    std::string text = log_text(framing_of(state));
    for (auto _ : state) {
        FILE *stream = open_log(text);
        if (!stream) {
            state.SkipWithError("fmemopen failed");
            break;
        }
        uint64_t delivered = 0;
        while (read_input_char() >= 0)
            ++delivered;
        benchmark::DoNotOptimize(delivered);
        std::fclose(stream);
        reset_input_reader(nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_decode_log(benchmark::State &state)
{
    std::string text = log_text(framing_of(state));
    silent = 1;  // no per-module lines, as with -s
    uint64_t modules = 0;
    uint64_t sequences = 0;
    for (auto _ : state) {
        FILE *stream = open_log(text);
        if (!stream) {
            state.SkipWithError("fmemopen failed");
            break;
        }
        modules = sequences = 0;
        bool failed = false;
        while (find_marker() == 0) {
            int status = parse_sequence();
            modules += module_count;
            ++sequences;
            release_module_list();
            if (status != sequence_complete) {
                failed = true;
                break;
            }
        }
        std::fclose(stream);
        reset_input_reader(nullptr);
        if (failed) {
            state.SkipWithError("the generated log did not parse");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["sequences"] = static_cast<double>(sequences);
    state.counters["modules"] = static_cast<double>(modules);
}

BENCHMARK(BM_read_input)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_log)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
