// encoded_writer.cpp - writes encoded coverage text (see encoded_writer.h).
#include "encoded_writer.h"

#include <algorithm>
#include <stdexcept>

namespace zor_test {
namespace {

// Digit d of base 62 is character d here: 0-9, then A-Z for 10-35, then a-z for 36-61.
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// The opening field of every block, written before the count fields.
constexpr uint32_t kMagic = 0x13B8632D;
// The largest count one zero run may carry; longer stretches take several.
constexpr std::size_t kMaxRun = 0x80000000u;

void append_all(std::vector<uint32_t> &fields, const std::vector<uint32_t> &values)
{
    fields.insert(fields.end(), values.begin(), values.end());
}

// Each byte becomes one field holding its unsigned value 0..255, so bytes above 0x7F are not
// sign-extended.
void append_text(std::vector<uint32_t> &fields, const std::string &text)
{
    for (unsigned char c : text)
        fields.push_back(c);
}

// Writes the fields, folding stretches of zeros into runs as asked.
std::string write_fields(const std::vector<uint32_t> &fields, const field_options &options)
{
    std::string out;
    std::size_t i = 0;
    while (i < fields.size()) {
        if (fields[i] != 0) {
            out += encode_base62(fields[i]);
            out += ',';
            ++i;
            continue;
        }
        // Counts the whole stretch of consecutive zeros, which may span header fields and several
        // arrays of the block; e.g. zero_run_min 2 turns fields 5,0,0,0,7 into "5,03,7,", while
        // zero_run_min 0 or 4 gives "5,0,0,0,7,".
        std::size_t zeros = 0;
        while (i + zeros < fields.size() && fields[i + zeros] == 0)
            ++zeros;
        i += zeros;
        if (options.zero_run_min == 0 || zeros < options.zero_run_min) {
            for (std::size_t k = 0; k < zeros; ++k)
                out += "0,";
            continue;
        }
        // A stretch longer than kMaxRun splits into several runs; the last one takes the remainder
        // even when that is below zero_run_min.
        while (zeros > 0) {
            const std::size_t run = std::min(zeros, kMaxRun);
            out += '0';
            out += encode_base62(static_cast<uint32_t>(run));
            out += ',';
            zeros -= run;
        }
    }
    return out;
}

}  // namespace

std::string encode_base62(uint32_t value)
{
    std::string digits;
    // The do-while makes 0 produce "0"; digits come out least significant first, e.g. 62 gives '0'
    // then '1', reversed to "10".
    do {
        digits += kDigits[value % 62];
        value /= 62;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string encode_module(const module_values &m, const field_options &options)
{
    // The block carries a single count for each pair, taken from counters_3 and timers_1, so
    // partners of different sizes could not both be described by it.
    if (m.counters_3.size() != m.counters_4.size())
        throw std::invalid_argument("counters_3 and counters_4 differ in size");
    if (m.timers_1.size() != m.timers_2.size())
        throw std::invalid_argument("timers_1 and timers_2 differ in size");

    // The header precedes all values, and write_fields folds zero runs over the whole field list
    // at once, header included.
    std::vector<uint32_t> fields = {
        kMagic,
        static_cast<uint32_t>(m.name.size()),
        static_cast<uint32_t>(m.data_file.size()),
        static_cast<uint32_t>(m.counters_1.size()),
        static_cast<uint32_t>(m.counters_2.size()),
        static_cast<uint32_t>(m.counters_3.size()),
        static_cast<uint32_t>(m.counters_5.size()),
        static_cast<uint32_t>(m.timers_1.size()),
        m.time_stamp,
        m.word_after_stamp,
    };
    append_text(fields, m.name);
    append_text(fields, m.data_file);
    append_all(fields, m.counters_1);
    append_all(fields, m.counters_2);
    append_all(fields, m.counters_3);
    append_all(fields, m.counters_4);
    append_all(fields, m.counters_5);
    append_all(fields, m.timers_1);
    append_all(fields, m.timers_2);
    return write_fields(fields, options);
}

std::string encode_sequence(const std::vector<module_values> &modules, const field_options &options)
{
    // An empty module list gives "<START:>".
    std::string out = "<START:";
    for (const module_values &m : modules)
        out += encode_module(m, options);
    out += '>';
    return out;
}

std::string frame_sequences(const std::vector<std::string> &sequences, const frame_options &options)
{
    const std::size_t len = options.line_length;
    std::string out;
    // Raw mode joins the sequences with the noise text first, so line breaks fall every len
    // characters anywhere in the joined text, with the last line possibly shorter.
    if (options.mode == framing::raw) {
        std::string text;
        for (std::size_t s = 0; s < sequences.size(); ++s) {
            if (s > 0)
                text += options.noise_between_sequences;
            text += sequences[s];
        }
        // Without a line length the whole text gets one line end; with a length, empty text gives
        // no output at all.
        if (len == 0)
            return text + options.line_end;
        for (std::size_t pos = 0; pos < text.size(); pos += len)
            out += text.substr(pos, len) + options.line_end;
        return out;
    }

    for (std::size_t s = 0; s < sequences.size(); ++s) {
        if (s > 0 && !options.noise_between_sequences.empty())
            out += options.noise_between_sequences + options.line_end;
        const std::string &seq = sequences[s];
        // With no line length each sequence is one chunk; the max with 1 keeps the step nonzero,
        // and an empty sequence writes no data line.
        const std::size_t chunk = len == 0 ? std::max<std::size_t>(seq.size(), 1) : len;
        for (std::size_t pos = 0; pos < seq.size(); pos += chunk) {
            // Noise lines go only between data lines of the same sequence, never before its first.
            if (pos > 0 && !options.noise_between_lines.empty())
                out += options.noise_between_lines + options.line_end;
            out += "DIROZAD:" + seq.substr(pos, chunk) + options.line_end;
        }
    }
    return out;
}

module_values worked_example_module()
{
    // Its header fields are the counts 3, 5, 2, 0, 1, 0, 1, then time stamp 900 written as "EW",
    // then 7.
    module_values m;
    m.name = std::string("a.c");
    m.data_file = std::string("x.dat");
    m.time_stamp = 900;
    m.word_after_stamp = 7;
    m.counters_1 = {13, 0};
    m.counters_3 = {0};
    m.counters_4 = {0};
    m.timers_1 = {100};
    m.timers_2 = {999};
    return m;
}

}  // namespace zor_test
