// Number fields: counter saturation, timer wrap-around, the sanity reports
// on standard error and the statuses for end of input and read errors.

#include "field_decoder.h"
#include "input_reader.h"
#include "number_fields.h"

#include <gtest/gtest.h>

#include "raw_data_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>

namespace {


using ReadField = int (*)(uint32_t *);

struct Operation {
    const char *kind;  // the word in the report
    ReadField read;
};

const Operation kCounter{"counter", read_counter};
const Operation kTimer{"timer", read_timer};

constexpr uint32_t kUntouched = 0xDEADBEEF;

// The report of a field that is not closed by ",".
std::string report(const Operation &op, char bad, uint32_t line, uint32_t column) {
    return "\n*** zor2dat error: Sanity check/" + std::string(op.kind) + ". Expected ',', got '" +
           std::string(1, bad) + "' on line " + std::to_string(line) + ", near column " +
           std::to_string(column) + ". Ignoring this data, seeking resync to next data.\n";
}

class NumberFieldsTest : public zor_test::RawDataFixture {
protected:
    // One field: its status, its value (kUntouched when none was stored),
    // and everything written on standard error meanwhile.
    struct Field {
        int status;
        uint32_t value;
        std::string errors;
    };

    static Field read(const Operation &op) {
        uint32_t value = kUntouched;
        testing::internal::CaptureStderr();
        int status = op.read(&value);
        std::string errors = testing::internal::GetCapturedStderr();
        return {status, value, errors};
    }

    // Reads one field of `text` and expects `value` with status 0, silently,
    // and then the end of the input.
    void expect_value(const Operation &op, const std::string &text, uint32_t value) {
        SCOPED_TRACE(std::string(op.kind) + " " + testing::PrintToString(text));
        feed(text);
        Field f = read(op);
        EXPECT_EQ(f.status, 0);
        EXPECT_EQ(f.value, value);
        EXPECT_EQ(f.errors, "");
        EXPECT_EQ(read(op).status, 1);
    }
};

const std::string thirty_z(30, 'z');

}  // namespace

TEST_F(NumberFieldsTest, DigitsAndCommonValues) {
    const std::pair<std::string, uint32_t> cases[] = {
        {",", 0},      {"0,", 0},    {"01,", 0},   {"10,", 62},
        {"z,", 61},    {"Z,", 35},   {"a,", 36},   {"A,", 10},
        {"b,", 37},    {"B,", 11},   {"EW,", 900}, {"MODUL,", 330851117},
    };
    for (const Operation &op : {kCounter, kTimer})
        for (const auto &[text, value] : cases) expect_value(op, text, value);
}

TEST_F(NumberFieldsTest, CounterSaturatesFromThreshold) {
    const std::pair<std::string, uint32_t> cases[] = {
        {"4gfFB2,", 4294967232u},
        {"4gfFB3,", 4294967233u},  // the largest exact value
        {"4gfFB4,", 4294967295u},  // 4294967234: the threshold
        {"4gfFC2,", 4294967295u},  // 4294967294
        {"4gfFC3,", 4294967295u},
        {"4gfFC4,", 4294967295u},  // 2^32
        {"1000000,", 4294967295u},  // 62^6
        {"4gfFB40,", 4294967295u},  // saturated values stay saturated
        {thirty_z + ",", 4294967295u},
    };
    for (const auto &[text, value] : cases) expect_value(kCounter, text, value);
}

TEST_F(NumberFieldsTest, TimerWrapsAround) {
    const std::pair<std::string, uint32_t> cases[] = {
        {"4gfFB4,", 4294967234u},
        {"4gfFC2,", 4294967294u},
        {"4gfFC3,", 4294967295u},
        {"4gfFC4,", 0u},
        {"4gfFC5,", 1u},
        {"1000000,", 965660736u},  // 62^6 mod 2^32
        {thirty_z + ",", 1073741823u},
    };
    for (const auto &[text, value] : cases) expect_value(kTimer, text, value);
}

TEST_F(NumberFieldsTest, EveryFieldOfAZeroRunReadsAsZero) {
    for (const Operation &op : {kCounter, kTimer}) {
        SCOPED_TRACE(op.kind);
        feed("03,7,");
        for (uint32_t expected : {0u, 0u, 0u, 7u}) {
            Field f = read(op);
            EXPECT_EQ(f.status, 0);
            EXPECT_EQ(f.value, expected);
        }
        EXPECT_EQ(read(op).status, 1);
    }
}

// A field that is not closed by ",": the character reported and the column
// at the report (line 1 unless the text holds a line end).
struct BadFieldCase {
    std::string text;
    char bad;
    uint32_t line;
    uint32_t column;
};

TEST_F(NumberFieldsTest, BadFieldIsReportedWithItsCharacterAndPosition) {
    const BadFieldCase cases[] = {
        {"12>", '>', 1, 10},
        {">", '>', 1, 8},
        {"1 2,", ' ', 1, 9},
        {"00,", '0', 1, 10},  // malformed zero field
        {"0#", '0', 1, 9},
        {"05#", '0', 1, 10},
        {std::string("1\0", 2), '\0', 1, 9},  // written raw, and the report goes on
        {std::string("\0", 1), '\0', 1, 8},
        {"1\x80", '\x80', 1, 9},
        {"1\xc8", '\xc8', 1, 9},
        {"\xff", '\xff', 1, 8},
        {"1\n2\r\n3>", '>', 3, 2},
    };
    for (const Operation &op : {kCounter, kTimer})
        for (const BadFieldCase &row : cases) {
            SCOPED_TRACE(std::string(op.kind) + " " + testing::PrintToString(row.text));
            feed(row.text);
            Field f = read(op);
            EXPECT_EQ(f.status, 4);
            EXPECT_EQ(f.value, kUntouched);
            EXPECT_EQ(f.errors, report(op, row.bad, row.line, row.column));
        }
}

TEST_F(NumberFieldsTest, ReportResetsTheFieldDecoder) {
    // The field "1>" fails inside a field; after the report "03," must be
    // read from a field start, as a run of three zero fields.
    for (const Operation &op : {kCounter, kTimer}) {
        SCOPED_TRACE(op.kind);
        feed("1>03,");
        EXPECT_EQ(read(op).status, 4);
        for (int i = 0; i < 3; ++i) {
            Field f = read(op);
            EXPECT_EQ(f.status, 0);
            EXPECT_EQ(f.value, 0u);
        }
        EXPECT_EQ(read(op).status, 1);
    }
}

TEST_F(NumberFieldsTest, EndOfInputAndReadErrorEndTheFieldSilently) {
    for (const Operation &op : {kCounter, kTimer})
        for (bool fail : {false, true})
            for (const char *text : {"", "12", "0", "05", "05z", "00"}) {
                SCOPED_TRACE(std::string(op.kind) + " " + testing::PrintToString(text) +
                             (fail ? " + read error" : ""));
                feed(text, fail);
                Field f = read(op);
                EXPECT_EQ(f.status, fail ? 2 : 1);
                EXPECT_EQ(f.value, kUntouched);
                EXPECT_EQ(f.errors, "");
            }
}
