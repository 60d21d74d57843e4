// The receiver reads plain fields in bulk straight from the input buffer
// when it can, and character by character otherwise.  Both roads must give
// the same modules, statuses, reports and input positions: here the same
// texts are read once in one piece and once a byte per read (so that the
// buffer never holds a whole field).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoded_writer.h"
#include "field_decoder.h"
#include "input_reader.h"
#include "memory_stream.h"
#include "module_list.h"
#include "options.h"
#include "run_control.h"
#include "sequence_parser.h"

namespace {

using zor_test::module_values;

// Everything observable of reading one text to its end.
struct reading {
    std::vector<std::string> events;  // per sequence: status, modules, position
    std::string reports;              // standard error

    bool operator==(const reading &) const = default;
};

std::string describe_array(const uint32_t *values, uint32_t count)
{
    if (!values)
        return " none";
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        text += ' ';
        text += std::to_string(values[i]);
    }
    return text;
}

std::string describe_list()
{
    std::string text;
    for (const module_record *m = module_list; m; m = m->next) {
        text += std::string("[") + m->name + "|" + m->data_file + "|" + std::to_string(m->time_stamp) +
                "|" + std::to_string(m->word_after_stamp) + "|" +
                describe_array(m->counters_1, m->count_1) + "|" + describe_array(m->counters_2, m->count_2) +
                "|" + describe_array(m->counters_3, m->count_3_4) + "|" +
                describe_array(m->counters_4, m->count_3_4) + "|" + describe_array(m->counters_5, m->count_5) +
                "|" + describe_array(m->timers_1, m->count_timers) + "|" +
                describe_array(m->timers_2, m->count_timers) + "]";
    }
    return text;
}

reading read_all(const std::string &text, bool buffered)
{
    zor_test::memory_input input{text, false, buffered ? 0u : 1u};
    reset_receiver(zor_test::read_memory, &input);
    silent = 1;  // no detail lines

    reading result;
    testing::internal::CaptureStderr();
    while (find_start_marker() == outcome_complete) {
        int status = parse_sequence();
        result.events.push_back(std::to_string(status) + " " + std::to_string(module_count) + " " +
                                describe_list() + " @" + std::to_string(input_line) + ":" +
                                std::to_string(input_column));
        release_module_list();
        if (status == sequence_end_of_input || status == sequence_read_error)
            break;
    }
    result.reports = testing::internal::GetCapturedStderr();
    reset_receiver();
    return result;
}

uint32_t random_value(std::mt19937 &random)
{
    switch (random() % 6) {
    case 0:
    case 1:
        return 0;
    case 2:
        return random() % 62;
    case 3:
        return random() % 100000;
    case 4:
        return 0xFFFFFFFFu - random() % 100;  // around the counter saturation
    default:
        return static_cast<uint32_t>(random());
    }
}

std::vector<uint32_t> random_array(std::mt19937 &random, size_t size)
{
    std::vector<uint32_t> values(size);
    for (auto &value : values)
        value = random_value(random);
    return values;
}

module_values random_module(std::mt19937 &random)
{
    module_values m;
    m.name = std::to_string(random() % 1000).append(".c");
    m.data_file = std::to_string(random() % 3).append(".dat");
    m.time_stamp = 1 + random() % 0x7FFFFFFF;
    m.word_after_stamp = random_value(random);
    m.counters_1 = random_array(random, 1 + random() % 40);
    m.counters_2 = random_array(random, random() % 5);
    size_t pair = random() % 4;
    m.counters_3 = random_array(random, pair);
    m.counters_4 = random_array(random, pair);
    m.counters_5 = random_array(random, random() % 3);
    size_t timers = random() % 4;
    m.timers_1 = random_array(random, timers);
    m.timers_2 = random_array(random, timers);
    return m;
}

std::string random_text(std::mt19937 &random)
{
    std::vector<std::string> sequences;
    for (int s = 0, n = 1 + random() % 3; s < n; ++s) {
        std::vector<module_values> modules;
        for (int i = 0, count = random() % 4; i < count; ++i)
            modules.push_back(random_module(random));
        sequences.push_back(zor_test::encode_sequence(modules, {static_cast<uint32_t>(random() % 4)}));
    }
    zor_test::frame_options frame;
    frame.mode = random() % 2 ? zor_test::framing::raw : zor_test::framing::line_prefix;
    frame.line_length = random() % 3 ? 1 + random() % 120 : 0;
    static const char *const line_ends[] = {"\n", "\r", "\r\n"};
    frame.line_end = line_ends[random() % 3];
    if (frame.mode == zor_test::framing::line_prefix)
        frame.noise_between_lines = random() % 2 ? "noise" : "";
    frame.noise_between_sequences = "log line";
    return zor_test::frame_sequences(sequences, frame);
}

// Damages a text the way a noisy line does: a byte changed, dropped or
// doubled somewhere, or the text cut short.
std::string damage(std::string text, std::mt19937 &random)
{
    if (text.empty())
        return text;
    size_t at = random() % text.size();
    static const char replacements[] = "0,>#<\0\xC8zZ9\n\r";
    switch (random() % 4) {
    case 0:
        text[at] = replacements[random() % (sizeof replacements - 1)];
        break;
    case 1:
        text.erase(at, 1);
        break;
    case 2:
        text.insert(at, 1, text[at]);
        break;
    default:
        text.resize(at);
        break;
    }
    return text;
}

TEST(BulkReading, SameResultsAsCharacterByCharacter)
{
    std::mt19937 random(20261214);
    for (int round = 0; round < 400; ++round) {
        std::string text = random_text(random);
        if (round % 2)
            text = damage(text, random);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + text.substr(0, 200));
        reading bulk = read_all(text, true);
        reading single = read_all(text, false);
        ASSERT_EQ(bulk.events, single.events);
        ASSERT_EQ(bulk.reports, single.reports);
    }
}

TEST(BulkReading, ZeroRunsAcrossArraysAndPastTheirBlock)
{
    // A run that fills the end of one array and the start of the next, one
    // that ends exactly with the block, and one that reaches a field into
    // the next block (whose magic value then reads 0).
    const std::string text =
        "<START:MODUL,3,1,8,0,2,0,0,1,0,1Z,k,1b,1w,5,07,0,03,>\n"
        "<START:MODUL,1,1,5,0,0,0,0,1,1,1Z,1w,1,06,MODUL,1,1,1,0,0,0,0,1,1,1Z,1w,1,>\n";
    reading bulk = read_all(text, true);
    EXPECT_EQ(bulk, read_all(text, false));
    ASSERT_EQ(bulk.events.size(), 2u);
    EXPECT_EQ(bulk.events[0].substr(0, 4), "0 1 ");
    EXPECT_EQ(bulk.events[1].substr(0, 4), "4 1 ");
}

}  // namespace
