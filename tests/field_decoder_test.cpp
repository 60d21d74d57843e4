// Field decoder: zero runs, empty and malformed fields, and the character
// handed back at a module start, over text read through the input reader.

#include "field_decoder.h"
#include "input_reader.h"
#include "statuses.h"

#include <gtest/gtest.h>

#include "raw_data_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace {


// One result of next_field_char: the character result and the status.
using Result = std::pair<int, int>;

// n zero fields as the decoder hands them out.
std::vector<Result> zeros(int n) {
    std::vector<Result> out;
    for (int i = 0; i < n; ++i) {
        out.push_back({'0', 0});
        out.push_back({',', 0});
    }
    return out;
}

// Each character of `text` with status 0.
std::vector<Result> plain(const std::string &text) {
    std::vector<Result> out;
    for (char ch : text) out.push_back({static_cast<unsigned char>(ch), 0});
    return out;
}

std::vector<Result> operator+(std::vector<Result> a, const std::vector<Result> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FieldDecoderTest : public zor_test::RawDataFixture {
protected:
    static Result next() {
        int c = 0x7777;
        int status = next_field_char(&c);
        return {c, status};
    }

    // The next n results.
    static std::vector<Result> next(size_t n) {
        std::vector<Result> out;
        for (size_t i = 0; i < n; ++i) out.push_back(next());
        return out;
    }

    // Expects `expected`, then the end of the input (or its read error).
    static void expect_then_end(const std::vector<Result> &expected, int end = end_of_input) {
        EXPECT_EQ(next(expected.size()), expected);
        EXPECT_EQ(next(), (Result{end, 0}));
    }
};

struct DecodeCase {
    std::string text;
    bool fail_at_end;
    std::vector<Result> results;  // then the end of input or the read error
};

}  // namespace

TEST_F(FieldDecoderTest, SuccessiveCallsFromAFieldStart) {
    const DecodeCase cases[] = {
        {"12,", false, plain("12,")},
        {"12,05,", false, plain("12,") + zeros(5)},  // "," starts a new field
        {"103,", false, plain("103,")},              // "0" inside a field is a digit
        {"0,", false, zeros(1)},
        {"05,", false, zeros(5)},
        {"05,x", false, zeros(5) + plain("x")},
        {"01,", false, zeros(1)},
        {"003,", false, zeros(3)},
        {"010,", false, zeros(62)},
        {"0z,", false, zeros(61)},
        {"0A,", false, zeros(10)},
        {",", false, plain(",")},
        {",03,", false, plain(",") + zeros(3)},
        {",,0,", false, plain(",,") + zeros(1)},
        {">", false, plain(">")},
        {"\xc8", false, {{200, 0}}},
        {std::string("\0", 1), false, {{0, 0}}},
        {"0,0,", false, zeros(2)},
        // Run counts keep their low 32 bits.
        {"04gfFC9,", false, zeros(5)},  // 4294967301
        {"02LKcb3,", false, zeros(1)},  // 2147483649
        // End of input and read errors come through unchanged, with status 0.
        {"", false, {}},
        {"", true, {}},
        {"0", false, {}},
        {"0", true, {}},
        {"05", false, {}},
        {"05", true, {}},
        {"00", false, {}},  // the count's end decides before its value
        {"12", false, plain("12")},
        {"12", true, plain("12")},
    };
    for (const DecodeCase &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.text) + (row.fail_at_end ? " + read error" : ""));
        feed(row.text, row.fail_at_end);
        expect_then_end(row.results, row.fail_at_end ? read_error : end_of_input);
    }
}

TEST_F(FieldDecoderTest, MalformedZeroFieldConsumesUpToItsLastCharacter) {
    // The first call gives "0" with 4; after the report's reset the decoder
    // goes on with the character after the one that ended the field.
    const std::pair<std::string, std::string> cases[] = {
        {"00,x", "x"},
        {"0#x", "x"},
        {"0>x", "x"},
        {"05#x", "x"},
        {"05-,", ","},
        {std::string("0\0x", 3), "x"},
        {"0\xffx", "x"},
        {"000,x", "x"},
        {"04gfFC4,x", "x"},  // 4294967296 keeps 0 in its low 32 bits
    };
    for (const auto &[text, rest] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        feed(text);
        EXPECT_EQ(next(), (Result{'0', 4}));
        reset_field_decoder();
        expect_then_end(plain(rest));
    }
}

TEST_F(FieldDecoderTest, HandedBackCharacterComesFirst) {
    feed("ODUL,");
    set_lookahead_char('M');
    expect_then_end(plain("MODUL,"));

    // A handed-back "0" starts a field: its run count is read from the input.
    feed("3,");
    set_lookahead_char('0');
    expect_then_end(zeros(3));

    for (int c : {255, 254}) {
        feed("0,");
        set_lookahead_char(c);
        expect_then_end(std::vector<Result>{{c, 0}} + plain("0,"));  // no digit: the field goes on
    }
    for (int c : {end_of_input, read_error}) {
        feed("x");
        set_lookahead_char(c);
        expect_then_end({{c, 0}, {'x', 0}});
    }
}

TEST_F(FieldDecoderTest, PendingCommaAndRunComeBeforeTheHandedBackCharacter) {
    feed("0,");
    EXPECT_EQ(next(), (Result{'0', 0}));
    set_lookahead_char('M');
    expect_then_end(plain(",M"));

    feed("03,");
    EXPECT_EQ(next(), (Result{'0', 0}));
    set_lookahead_char('M');
    expect_then_end(plain(",") + zeros(2) + plain("M"));
}

TEST_F(FieldDecoderTest, SecondHandBackReplacesTheFirst) {
    feed("");
    set_lookahead_char('A');
    set_lookahead_char('B');
    expect_then_end(plain("B"));
}

TEST_F(FieldDecoderTest, HandedBackCharacterSurvivesAFailedModule) {
    // First field "0," (the magic value fails), then the report's reset and
    // the next module start.
    feed(",ODUL,");
    set_lookahead_char('0');
    EXPECT_EQ(next(2), zeros(1));
    reset_field_decoder();
    set_lookahead_char('M');
    expect_then_end(plain("MODUL,"));

    // First field begins with "#".
    feed("ODUL,");
    set_lookahead_char('#');
    EXPECT_EQ(next(), (Result{'#', 0}));
    reset_field_decoder();
    set_lookahead_char('M');
    expect_then_end(plain("MODUL,"));

    // The reset itself keeps the slot.
    feed("ODUL,");
    set_lookahead_char('M');
    reset_field_decoder();
    expect_then_end(plain("MODUL,"));
}

TEST_F(FieldDecoderTest, ResetDropsRunAndCommaAndStartsAField) {
    // A run of 5 cut after its first zero: nothing of it is owed afterwards,
    // and the next "0" is tested for a run again.
    feed("05,03,");
    EXPECT_EQ(next(), (Result{'0', 0}));
    reset_field_decoder();
    expect_then_end(zeros(3));

    // Inside a field: after the reset a "0" begins a field, not a digit.
    feed("105,");
    EXPECT_EQ(next(), (Result{'1', 0}));
    reset_field_decoder();
    expect_then_end(zeros(5));
}

TEST_F(FieldDecoderTest, LargestRunIsNotCutShort) {
    // 2147483648 zero fields: the first few come out like any run's.
    feed("02LKcb2,");
    EXPECT_EQ(next(20), zeros(10));
}

namespace {

// take_fields from a field start: the values taken, then what
// next_field_char delivers after them up to the end of the input.
struct TakeCase {
    std::string text;
    uint32_t wanted;
    uint32_t largest;
    std::vector<uint32_t> values;
    std::vector<Result> rest;
};

constexpr uint32_t any_value = 0xFFFFFFFFu;

std::vector<uint32_t> taken(uint32_t wanted, uint32_t largest = any_value) {
    std::vector<uint32_t> values(wanted + 1, 0x7777);
    values.resize(take_fields(values.data(), wanted, largest));
    return values;
}

}  // namespace

TEST_F(FieldDecoderTest, TakeFieldsGivesWhatTheCharactersGive) {
    const std::vector<uint32_t> none;
    const TakeCase cases[] = {
        {"12,0,,z,", 10, any_value, {64, 0, 0, 61}, {}},
        {"12,0,,z,", 2, any_value, {64, 0}, plain(",z,")},
        {"05,7,", 10, any_value, {0, 0, 0, 0, 0, 7}, {}},
        // A run is taken as far as wanted; the rest of it stays owed.
        {"05,7,", 3, any_value, {0, 0, 0}, zeros(2) + plain("7,")},
        {"003,1,", 9, any_value, {0, 0, 0, 1}, {}},
        {"010,", 62, any_value, std::vector<uint32_t>(62, 0), {}},
        // Values up to `largest` are taken; larger ones are left alone.
        {"4gfFC3,", 1, any_value, {0xFFFFFFFFu}, {}},
        {"4gfFB3,1,", 2, 0xFFFFFFC1u, {0xFFFFFFC1u, 1}, {}},
        {"1,4gfFB4,", 2, 0xFFFFFFC1u, {1}, plain("4gfFB4,")},
        {"1,4gfFC4,", 2, any_value, {1}, plain("4gfFC4,")},
        {"1000000,", 1, any_value, none, plain("1000000,")},
        {"gfFB34gfFB4,", 1, any_value, none, plain("gfFB34gfFB4,")},
        // A run count above 2^31 (one field) or beyond 32 bits, or a run of
        // more than eight characters, is left alone.
        {"02LKcb3,1,", 9, any_value, none, zeros(1) + plain("1,")},
        {"04gfFC9,", 9, any_value, none, zeros(5)},
        {"00000003,1,", 9, any_value, {0, 0, 0, 1}, {}},
        {"000000003,1,", 9, any_value, none, zeros(3) + plain("1,")},
        // Anything else is left to next_field_char, from the field's start.
        {"1,2\n3,", 9, any_value, {1}, plain("23,")},
        {"1,2\r\n3,", 9, any_value, {1}, plain("23,")},
        {"1,2>", 9, any_value, {1}, plain("2>")},
        {"1,2", 9, any_value, {1}, plain("2")},
        {"1,00,", 9, any_value, {1}, {{'0', 4}}},
        {"1,0#", 9, any_value, {1}, {{'0', 4}}},
        {"1,0", 9, any_value, {1}, {}},
        {">", 9, any_value, none, plain(">")},
    };
    for (const TakeCase &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.text) + " wanted " + std::to_string(row.wanted));
        feed(row.text);
        EXPECT_EQ(taken(row.wanted, row.largest), row.values);
        expect_then_end(row.rest);
    }

    // The largest run, 2^31 zero fields, is taken as far as wanted.
    feed("02LKcb2,1,");
    EXPECT_EQ(taken(2), std::vector<uint32_t>(2, 0));
    EXPECT_EQ(taken(300), std::vector<uint32_t>(300, 0));
    EXPECT_EQ(input_column, 7u + 8u);
}

TEST_F(FieldDecoderTest, TakeFieldsKeepsThePosition) {
    // The position moves over what was taken as if it had been read.
    feed("1,22,03,4\n5,");
    EXPECT_EQ(taken(9), (std::vector<uint32_t>{1, 126, 0, 0, 0}));
    EXPECT_EQ(input_column, 7u + 8u);
    EXPECT_EQ(last_input_char, ',');
}

TEST_F(FieldDecoderTest, TakeFieldsAfterCharactersAndHandBack) {
    // Zeros that a run read character by character still owes come first.
    feed("04,5,");
    EXPECT_EQ(next(2), zeros(1));
    EXPECT_EQ(taken(9), (std::vector<uint32_t>{0, 0, 0, 5}));

    // Nothing is taken inside a field, nor past a handed-back character
    // that cannot go back into the input.
    feed("12,3,");
    EXPECT_EQ(next(), (Result{'1', 0}));
    EXPECT_EQ(taken(9), std::vector<uint32_t>{});
    expect_then_end(plain("2,3,"));

    feed("ODUL,1,");
    set_lookahead_char('M');
    EXPECT_EQ(taken(9), std::vector<uint32_t>{});
    expect_then_end(plain("MODUL,1,"));

    // The character just read at a module start goes back into the input,
    // so the module's first field is taken whole.
    feed("MODUL,1,");
    int c = read_input_char();
    ASSERT_EQ(c, 'M');
    set_lookahead_char(c);
    EXPECT_EQ(input_column, 7u);
    EXPECT_EQ(taken(9), (std::vector<uint32_t>{0x13B8632Du, 1}));
}

namespace {

// read_field over one field: the status, and the value or the bad character.
struct FieldCase {
    std::string text;
    int status;
    field_value value;
    int bad;
};

}  // namespace

TEST_F(FieldDecoderTest, ReadFieldGivesTheLow64BitsOfAnyLength) {
    const FieldCase cases[] = {
        {"MODUL,", sequence_complete, {0x13B8632Du, false}, 0},
        {",", sequence_complete, {0, false}, 0},
        {"05,", sequence_complete, {0, false}, 0},
        {"zzzzzzzzzz,", sequence_complete, {839299365868340223ull, false}, 0},
        // 62^11 needs 66 bits: its low 64 bits still count (for a timer).
        {"100000000000,", sequence_complete, {15143072536417990656ull, true}, 0},
        {"12>", sequence_bad_data, {}, '>'},
        {"00,", sequence_bad_data, {}, '0'},
        {"12", sequence_end_of_input, {}, 0},
    };
    for (const FieldCase &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.text));
        feed(row.text);
        field_value value{0x7777, false};
        int bad = 0;
        ASSERT_EQ(read_field(&value, &bad), row.status);
        if (row.status == sequence_complete) {
            EXPECT_EQ(value.beyond_64_bits, row.value.beyond_64_bits);
            EXPECT_EQ(value.low, row.value.low);
        }
        EXPECT_EQ(bad, row.bad);
    }
}

namespace {

// A field as text: a number of up to nine digits, an empty field, a zero
// field or a zero run; now and then a byte that breaks it or a line end.
std::string random_field(std::mt19937 &random) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string field;
    switch (random() % 8) {
    case 0: break;  // ","
    case 1: field.push_back('0'); break;
    case 2:         // a short run
        field.push_back('0');
        field.push_back(digits[1 + random() % 61]);
        break;
    case 3:         // a run with a zero of its own, or "000"
        field.append(2, '0');
        field.push_back(digits[random() % 62]);
        break;
    default:
        field.push_back(digits[1 + random() % 61]);
        for (int n = random() % 9; n > 0; --n) field.push_back(digits[random() % 62]);
    }
    // Before or after the digits, so that what follows a break never
    // begins an endless zero run.
    if (random() % 40 == 0)
        field.insert(random() % 2 ? field.size() : 0, 1, "\n>#\x80 "[random() % 5]);
    return field + ",";
}

// What next_field_char and read_field make of the text, field by field:
// each value (read_field's low 64 bits) or the status that ended it.
std::vector<std::string> fields_by_character() {
    std::vector<std::string> out;
    for (;;) {
        field_value value{};
        int bad = 0;
        const int status = read_field(&value, &bad);
        if (status == sequence_end_of_input) return out;
        out.push_back(status == sequence_complete ? std::to_string(value.low)
                                                  : "bad " + std::to_string(bad));
        if (status != sequence_complete) reset_field_decoder();
    }
}

}  // namespace

TEST_F(FieldDecoderTest, TakeFieldsAgreesWithCharactersOverLongTexts) {
    // Fields cross the 64-byte windows at every place; each text is read
    // once character by character and once taking as many fields at a time
    // as a random count allows, falling back to read_field where
    // take_fields stops.
    std::mt19937 random(1214);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        for (int n = 0; n < 400; ++n) text += random_field(random);
        SCOPED_TRACE("round " + std::to_string(round));
        feed(text);
        const std::vector<std::string> expected = fields_by_character();
        const uint32_t column = input_column;

        feed(text);
        std::vector<std::string> got;
        const uint32_t largest = random() % 2 ? any_value : 0xFFFFFFC1u;
        for (;;) {
            std::vector<uint32_t> values = taken(1 + random() % 70, largest);
            for (uint32_t v : values) got.push_back(std::to_string(v));
            if (!values.empty() && random() % 2) continue;
            field_value value{};
            int bad = 0;
            const int status = read_field(&value, &bad);
            if (status == sequence_end_of_input) break;
            got.push_back(status == sequence_complete ? std::to_string(value.low)
                                                      : "bad " + std::to_string(bad));
            if (status != sequence_complete) reset_field_decoder();
        }
        ASSERT_EQ(got, expected);
        EXPECT_EQ(input_column, column);
    }
}
