// seeds.cpp - writes the generated part of the seed corpora:
//   fuzz_seeds <receiver corpus folder> <datafile corpus folder>
// Receiver seeds begin with the settings byte of receiver_fuzzer.cpp,
// written as a digit to keep them readable: '0' + the bits (1 -b, 2 -s,
// 4 -o, 8 a read error at the end of the text).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "datafile.h"
#include "encoded_writer.h"

namespace {

using zor_test::module_values;
using zor_test::worked_example_module;

// Every array present, extreme values, a name with bytes above 127.
module_values every_array()
{
    // Every array holds at least one entry, and the paired arrays match in size (counters_3 and
    // counters_4 three each, timers_1 and timers_2 two each), so encode_datafile accepts the
    // module.
    module_values m;
    m.name = "lib/\xe4t\xfc.c";
    m.data_file = "ZUR.dat";
    m.time_stamp = 0xFFFFFFFFu;
    m.word_after_stamp = 0;
    m.counters_1 = {1, 0, 0, 0, 0, 0, 4294967295u};
    m.counters_2 = {61, 62};
    m.counters_3 = {3843, 0, 238327};
    m.counters_4 = {0, 0, 0};
    m.counters_5 = {14776335};
    m.timers_1 = {0, 916132831};
    m.timers_2 = {4294967295u, 1};
    return m;
}

module_values small_module(const std::string &name)
{
    // Only counters_1 holds a value; two calls with different names give modules that differ only
    // by name.
    module_values m;
    m.name = name;
    m.data_file = "x.dat";
    m.time_stamp = 1;
    m.counters_1 = {5};
    return m;
}

void write_file(const std::string &path, const std::string &bytes)
{
    // ofstream's state catches a failed open as well as a failed write; either ends the generator
    // with exit code 1.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void write_receiver_seeds(const std::string &folder)
{
    using namespace zor_test;
    // worked_runs and worked_fields are the same module encoded twice, differing only in
    // zero_run_min.
    const field_options runs{.zero_run_min = 2};
    const std::string worked_runs = encode_sequence({worked_example_module()}, runs);
    const std::string worked_fields = encode_sequence({worked_example_module()});

    write_file(folder + "/gen-worked-raw-runs", "0" + frame_sequences({worked_runs}));
    // '1' is 0x31: bit 0 adds -b, and bits 4-6 give 3, read_sizes[3] = 0, so the stream delivers
    // all at once.
    write_file(folder + "/gen-worked-raw-fields-brief", "1" + frame_sequences({worked_fields}));
    // Settings bit 3: a read error where the text ends, here inside a field.
    write_file(folder + "/gen-worked-raw-read-error", "8" + worked_runs.substr(0, 30));

    frame_options prefixed;
    prefixed.mode = framing::line_prefix;
    prefixed.line_length = 17;
    prefixed.noise_between_lines = "other output";
    prefixed.noise_between_sequences = "more output";
    // '4' adds -o; the "boot log" line comes before the first framed line.
    write_file(folder + "/gen-worked-line-prefix-output",
               "4boot log\n" + frame_sequences({worked_runs, worked_fields}, prefixed));

    // The copy keeps line_prefix mode and both noise strings; only the line length and the line
    // end change.
    frame_options crlf = prefixed;
    crlf.line_length = 5;
    crlf.line_end = "\r\n";
    // '5' adds -b and -o; all three modules travel in one encoded sequence.
    write_file(folder + "/gen-three-modules-line-prefix-crlf-brief-output",
               "5" + frame_sequences({encode_sequence({small_module("m1"), small_module("m2"),
                                                       every_array()},
                                                      runs)},
                                     crlf));

    frame_options cut;
    cut.line_length = 13;
    cut.noise_between_sequences = "noise";
    const std::string wrong_magic = "<START:MODUK,1,1,1,0,0,0,0,1,0,1Z,1Z,0,>";
    // '2' adds -s; the hand-written sequence, the every_array module and a bare "<START:>" are
    // framed in that order.
    write_file(folder + "/gen-bad-then-good-raw-cut-silent",
               "2" + frame_sequences({wrong_magic, encode_sequence({every_array()}), "<START:>"},
                                     cut));
}

void write_datafile_seeds(const std::string &folder)
{
    // Every field but data_file is copied, since datafile_module has no place for it.
    auto as_datafile = [](const module_values &v) {
        datafile_module m;
        m.name = v.name;
        m.time_stamp = v.time_stamp;
        m.word_after_stamp = v.word_after_stamp;
        m.counters_1 = v.counters_1;
        m.counters_2 = v.counters_2;
        m.counters_3 = v.counters_3;
        m.counters_4 = v.counters_4;
        m.counters_5 = v.counters_5;
        m.timers_1 = v.timers_1;
        m.timers_2 = v.timers_2;
        return m;
    };
    const std::vector<std::pair<std::string, std::vector<datafile_module>>> files = {
        {"gen-no-modules", {}},
        {"gen-worked-example", {as_datafile(worked_example_module())}},
        {"gen-three-modules",
         {as_datafile(small_module("m1")), as_datafile(every_array()),
          as_datafile(small_module("m2"))}},
    };
    for (const auto &[name, modules] : files) {
        std::vector<unsigned char> bytes;
        std::string why;
        // Refused on paired arrays of different size, a size beyond 32 bits, or a name twice; that
        // ends the generator with exit code 1.
        if (!encode_datafile(modules, bytes, why)) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
            std::exit(1);
        }
        write_file(folder + "/" + name, std::string(bytes.begin(), bytes.end()));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // A wrong argument count exits 2, apart from the 1 that write failures give.
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds <receiver corpus folder> <datafile corpus folder>\n");
        return 2;
    }
    write_receiver_seeds(argv[1]);
    write_datafile_seeds(argv[2]);
    return 0;
}
