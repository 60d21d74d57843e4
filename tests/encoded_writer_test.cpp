// The test-side writer of encoded coverage text: what it writes must be the
// text the target side writes, or every test built on it checks nothing.
#include "encoded_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

using zor_test::encode_base62;
using zor_test::encode_module;
using zor_test::encode_sequence;
using zor_test::field_options;
using zor_test::frame_options;
using zor_test::frame_sequences;
using zor_test::framing;
using zor_test::module_values;
using zor_test::worked_example_module;

// A module with the given texts, time stamp 1 and no array yet.
module_values text_module(std::string name, std::string data_file)
{
    module_values m;
    m.name = std::move(name);
    m.data_file = std::move(data_file);
    m.time_stamp = 1;
    return m;
}

const char kExampleWithRun[] =
    "<START:MODUL,3,5,2,0,1,0,1,EW,7,1Z,k,1b,1w,k,1c,1Z,1s,D,03,1c,G7,>";
const char kExampleFieldByField[] =
    "<START:MODUL,3,5,2,0,1,0,1,EW,7,1Z,k,1b,1w,k,1c,1Z,1s,D,0,0,0,1c,G7,>";

TEST(EncodedWriter, Base62Digits)
{
    const struct {
        uint32_t value;
        const char *digits;
    } rows[] = {
        {0, "0"},          {9, "9"},          {10, "A"},         {35, "Z"},
        {36, "a"},         {61, "z"},         {62, "10"},        {900, "EW"},
        {999, "G7"},       {330851117, "MODUL"},
        {4294967233u, "4gfFB3"},               {4294967295u, "4gfFC3"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(encode_base62(row.value), row.digits) << row.value;
}

TEST(EncodedWriter, WorkedExampleWithAndWithoutRuns)
{
    EXPECT_EQ(encode_sequence({worked_example_module()}, field_options{2}), kExampleWithRun);
    EXPECT_EQ(encode_sequence({worked_example_module()}, field_options{3}), kExampleWithRun);
    EXPECT_EQ(encode_sequence({worked_example_module()}), kExampleFieldByField);
    // A threshold above the longest stretch writes every zero on its own.
    EXPECT_EQ(encode_sequence({worked_example_module()}, field_options{4}), kExampleFieldByField);
}

TEST(EncodedWriter, ZeroRuns)
{
    module_values m = text_module("a", "b");
    m.counters_1.assign(100, 0);  // 100 = "1c" in base 62
    m.counters_2 = {0};
    m.counters_5 = {5};
    // Sizes 1,1,100,1,0,1,0, stamp 1, word 0: with K = 1 even a lone zero
    // becomes "01,"; the 100 zeros of counters_1 and the one of counters_2
    // are one stretch of 101 ("1d").
    EXPECT_EQ(encode_module(m, field_options{1}),
              "MODUL,1,1,1c,1,01,1,01,1,01,1Z,1a,01d,5,");
    EXPECT_EQ(encode_module(m, field_options{2}),
              "MODUL,1,1,1c,1,0,1,0,1,0,1Z,1a,01d,5,");
    // A block that ends in zeros ends in its own run; the next block starts
    // afresh with its magic value.
    module_values tail = m;
    tail.counters_5 = {0, 0};
    EXPECT_EQ(encode_sequence({tail, tail}, field_options{2}),
              "<START:MODUL,1,1,1c,1,0,2,0,1,0,1Z,1a,01f,"
              "MODUL,1,1,1c,1,0,2,0,1,0,1Z,1a,01f,>");
}

TEST(EncodedWriter, EmptySequenceAndTwoBlocks)
{
    EXPECT_EQ(encode_sequence({}), "<START:>");
    const std::string block = encode_module(worked_example_module(), field_options{2});
    EXPECT_EQ(encode_sequence({worked_example_module(), worked_example_module()}, field_options{2}),
              "<START:" + block + block + ">");
}

TEST(EncodedWriter, ByteValuesOfTexts)
{
    module_values m = text_module(std::string("\x01 \xff", 3), "G");
    m.counters_1 = {1};
    EXPECT_EQ(encode_module(m), "MODUL,3,1,1,0,0,0,0,1,0,1,W,47,19,1,");
}

TEST(EncodedWriter, UnequalPairedArraysAreRefused)
{
    module_values m = worked_example_module();
    m.counters_4 = {0, 0};
    EXPECT_THROW(encode_module(m), std::invalid_argument);
    m = worked_example_module();
    m.timers_2.clear();
    EXPECT_THROW(encode_module(m), std::invalid_argument);
}

TEST(EncodedWriter, RawFraming)
{
    frame_options raw;
    EXPECT_EQ(frame_sequences({"<START:>", "<START:>"}, raw), "<START:><START:>\n");
    raw.noise_between_sequences = " x ";
    raw.line_length = 7;
    raw.line_end = "\r\n";
    EXPECT_EQ(frame_sequences({"<START:>", "<START:>"}, raw),
              "<START:\r\n> x <ST\r\nART:>\r\n");
}

TEST(EncodedWriter, LinePrefixFraming)
{
    frame_options lp;
    lp.mode = framing::line_prefix;
    lp.line_length = 30;
    lp.noise_between_lines = "noise";
    lp.noise_between_sequences = "between";
    EXPECT_EQ(frame_sequences({kExampleWithRun, "<START:>"}, lp),
              "DIROZAD:<START:MODUL,3,5,2,0,1,0,1,EW,\n"
              "noise\n"
              "DIROZAD:7,1Z,k,1b,1w,k,1c,1Z,1s,D,03,1\n"
              "noise\n"
              "DIROZAD:c,G7,>\n"
              "between\n"
              "DIROZAD:<START:>\n");
    lp.line_length = 0;
    lp.line_end = std::string("\r");
    EXPECT_EQ(frame_sequences({"<START:>", "<START:>"}, lp),
              "DIROZAD:<START:>\rbetween\rDIROZAD:<START:>\r");
}

}  // namespace
