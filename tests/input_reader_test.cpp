// Input reader: mode detection, framing removal and the input position, read
// from memory streams that end or fail on purpose.

#include "field_decoder.h"
#include "input_reader.h"

#include <gtest/gtest.h>

#include "memory_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace {

using zor_test::memory_input;
using zor_test::read_memory;

// One call of the reader: its result and the input position after it.
struct Step {
    int c;
    uint32_t line;
    uint32_t column;
    bool operator==(const Step &) const = default;
};

void PrintTo(const Step &s, std::ostream *os) {
    *os << "{" << s.c << " @" << s.line << ":" << s.column << "}";
}

// Turns every LF into CR LF; the reader must not see the difference.
std::string with_crlf(const std::string &text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// Input, the characters delivered before the end of input, and the position
// after the last of them.
struct FramingCase {
    std::string input;
    std::string delivered;
    uint32_t line;
    uint32_t column;
};

class InputReaderTest : public testing::Test {
protected:
    void TearDown() override { reset_input_reader(); }

    void open(const std::string &bytes, bool fail_at_end = false, size_t read_size = 0) {
        input_ = memory_input{bytes, fail_at_end, read_size};
        reset_input_reader(read_memory, &input_);
        clear_field_decoder();
    }

    Step read_one() {
        int c = read_input_char();
        EXPECT_EQ(last_input_char, c);
        return {c, input_line, input_column};
    }

    // Every call up to and including the first -1 or -2.
    std::vector<Step> read_all() {
        std::vector<Step> steps;
        for (int guard = 0; guard < 100000; ++guard) {
            steps.push_back(read_one());
            if (steps.back().c < 0) break;
        }
        return steps;
    }

    // One framing row: the characters delivered, the end of input after them,
    // and the position after the last delivered character.
    void expect_framing(const FramingCase &row, const std::string &text);

    static std::string delivered(const std::vector<Step> &steps) {
        std::string out;
        for (const Step &s : steps)
            if (s.c >= 0) out += static_cast<char>(s.c);
        return out;
    }

    memory_input input_;
};

// Rows with LF line ends; each is also checked with CR LF in their place.
const FramingCase kLfCases[] = {
    {"<START:", "<START:", 1, 7},
    {"xx<<START:", "<START:", 1, 10},
    // A marker cut by a line end does not fix raw mode ...
    {"<STA\nRT:\n<START:ab", "<START:ab", 3, 9},
    // ... but once raw mode holds, a cut marker reaches the caller whole.
    {"<START:x<STA\nRT:", "<START:x<START:", 2, 3},
    {"<START:MOD\nU", "<START:MODU", 2, 1},
    {"<START:ab\nc", "<START:abc", 2, 1},
    {"DIROZA\nfoo <START:a", "<START:a", 2, 12},
    {"xDIROZAD:a\n<START:b", "<START:b", 2, 8},
    // In raw mode a prefix is ordinary data.
    {"<START:\nDIROZAD:x", "<START:DIROZAD:x", 2, 9},
    // Line-prefix mode, also on the very first line.
    {"DIROZAD:x", "x", 1, 9},
    {"abc\nDIROZAD:x", "x", 2, 9},
    {" DIROZAD:x\ndirozad:y\nDIROZAD:z", "z", 3, 9},
    {"DIROZAD:<STA\nother text\nDIROZAD:RT:", "<START:", 3, 11},
    {"DIROZAD:a\n\nnoise\nDIROZAD:b", "ab", 4, 9},
    {"DIROZAD:\nDIROZADX:1\nZORDAT\nZ\nZDIROZAD:1\nDIROZAD:e", "e", 6, 9},
    {"DIROZAD:a\nDIROZAD:\nDIROZAD:b", "ab", 3, 9},
    {"DIROZAD:a \nDIROZAD:b", "a b", 2, 9},
    {"DIROZAD:aDIROZAD:b", "aDIROZAD:b", 1, 18},
    {"DIROZAD:a\nx<START:y\nDIROZAD:b", "ab", 3, 9},
    {"DIROZAD:a\n\xEF\xBB\xBF" "DIROZAD:y\nDIROZAD:b", "ab", 3, 9},
    {"DIROZAD:x\nZORD", "x", 1, 9},
};

// Lone carriage returns: a line end for the prefix test and the skipping of
// a line, but no line end where the mode detection or data reading meets it.
const FramingCase kCrCases[] = {
    {"<STA\rRT:\r<START:ab", "<START:ab", 1, 16},
    {"<START:MOD\rU", "<START:MODU", 1, 11},
    {"<START:ab\rc", "<START:abc", 1, 10},
    {"abc\rDIROZAD:x", "x", 1, 12},
    {"DIROZAD:<STA\rother text\rDIROZAD:RT:", "<START:", 2, 11},
    {"DIROZAD:a\r\rnoise\rDIROZAD:b", "ab", 3, 9},
    {"DIROZAD:\rDIROZADX:1\rZORDAT\rZ\rZDIROZAD:1\rDIROZAD:e", "e", 5, 9},
    {"DIROZAD:ab\rDIROZAD:cd", "abcd", 1, 20},
    {"DIROZAD:a\nnoise\rDIROZAD:x", "ax", 3, 9},
    {"DIROZAD:a\n\rDIROZAD:b", "ab", 3, 9},
};

// Every row is read whole, and with the reads cut into pieces of one and of
// three bytes, as a pipe may deliver it.
void InputReaderTest::expect_framing(const FramingCase &row, const std::string &text) {
    for (size_t read_size : {0, 1, 3}) {
        SCOPED_TRACE("input: " + testing::PrintToString(text) + ", reads of " +
                     std::to_string(read_size));
        open(text, false, read_size);
        std::vector<Step> steps = read_all();
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps.back().c, end_of_input);
        EXPECT_EQ(delivered(steps), row.delivered);
        const Step &last = steps[steps.size() - 2];
        EXPECT_EQ(last, (Step{last.c, row.line, row.column}));
    }
}

}  // namespace

TEST_F(InputReaderTest, FramingAndPositionWithLineFeeds) {
    for (const FramingCase &row : kLfCases) expect_framing(row, row.input);
}

TEST_F(InputReaderTest, CarriageReturnLineFeedBehavesAsLineFeed) {
    for (const FramingCase &row : kLfCases) expect_framing(row, with_crlf(row.input));
}

TEST_F(InputReaderTest, FramingAndPositionWithLoneCarriageReturns) {
    for (const FramingCase &row : kCrCases) expect_framing(row, row.input);
}

TEST_F(InputReaderTest, RawMarkerIsReadWholeByTheFirstCall) {
    // The detection reads up to the ":"; the marker's other six characters
    // come from the window without moving the position.
    open("xx<<START:a");
    const std::vector<Step> expected = {
        {'<', 1, 10}, {'S', 1, 10}, {'T', 1, 10}, {'A', 1, 10}, {'R', 1, 10},
        {'T', 1, 10}, {':', 1, 10}, {'a', 1, 11}, {end_of_input, 1, 12},
    };
    EXPECT_EQ(read_all(), expected);
}

TEST_F(InputReaderTest, EndOfInputRepeatsForever) {
    for (const char *text : {"", "no pattern\nat all", "<START:", "<START:ab\n",
                             "DIROZAD:x", "DIROZAD:x\nnoi", "DIROZAD:x\nDIRO", "DIROZAD:x\n"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        open(text);
        ASSERT_EQ(read_all().back().c, end_of_input);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(read_one().c, end_of_input);
    }
}

// Input that fails with a read error after its bytes: what is delivered
// first, and where the failing read leaves the position.
struct FailureCase {
    const char *where;
    std::string input;
    std::string delivered;
    uint32_t line;
    uint32_t column;
};

TEST_F(InputReaderTest, ReadErrorIsDeliveredAtOnce) {
    const FailureCase cases[] = {
        {"mode detection", "abc\n<STA", "", 2, 5},
        {"window delivered, then raw data", "<START:", "<START:", 1, 8},
        {"raw data", "<START:ab", "<START:ab", 1, 10},
        {"raw data after a line end", "<START:ab\n", "<START:ab", 2, 1},
        {"data line", "DIROZAD:a", "a", 1, 10},
        {"line start", "DIROZAD:a\n", "a", 2, 1},
        {"inside a prefix", "DIROZAD:a\nDIRO", "a", 2, 5},
        {"skipped line", "DIROZAD:a\nnoise", "a", 2, 6},
        {"skipped line after a lone CR", "DIROZAD:a\rno", "a", 1, 12},
    };
    for (const FailureCase &row : cases) {
        SCOPED_TRACE(row.where);
        open(row.input, /*fail_at_end=*/true);
        std::vector<Step> steps = read_all();
        EXPECT_EQ(delivered(steps), row.delivered);
        EXPECT_EQ(steps.back(), (Step{read_error, row.line, row.column}));
    }
}

TEST_F(InputReaderTest, EveryByteValueIsDeliveredUnchanged) {
    std::string bytes;
    // Line ends aside, and Ctrl-Z, which some text-mode readers take for the
    // end of a file; no data sequence holds one.
    for (int b = 0; b < 256; ++b)
        if (b != '\n' && b != '\r' && b != 0x1a) bytes += static_cast<char>(b);
    for (const std::string &framing : {std::string("<START:"), std::string("DIROZAD:")}) {
        SCOPED_TRACE(framing);
        open(framing + bytes);
        std::string got = delivered(read_all());
        if (framing == "<START:") got.erase(0, 7);
        EXPECT_EQ(got, bytes);
    }
}

TEST_F(InputReaderTest, RawCharRules) {
    open(std::string("a\nb\rc\r\nd\0\xff", 10));
    const std::vector<Step> expected = {
        {'a', 1, 1},  {'\n', 2, 0},
        {'b', 2, 1},  {'\n', 2, 1},  // a lone CR comes back as LF and moves nothing
        {'c', 2, 2},  {'\n', 3, 0},  // CR LF is one LF
        {'d', 3, 1},  {0, 3, 2},     {0xff, 3, 3},
        {end_of_input, 3, 4},        // a read without a byte still counts a column
    };
    std::vector<Step> got;
    for (size_t i = 0; i < expected.size(); ++i) {
        int c = read_raw_char();
        got.push_back({c, input_line, input_column});
    }
    EXPECT_EQ(got, expected);

    open("x", /*fail_at_end=*/true);
    EXPECT_EQ(read_raw_char(), 'x');
    int c = read_raw_char();
    EXPECT_EQ((Step{c, input_line, input_column}), (Step{read_error, 1, 2}));
}

namespace {

// An input whose reads are given one by one: a piece of text, or a failed
// read (nullopt); after the last one every read ends the input.
struct ScriptedInput {
    std::vector<std::optional<std::string>> reads;
    size_t next = 0;

    static ssize_t read(void *context, unsigned char *buffer, size_t size) {
        auto *input = static_cast<ScriptedInput *>(context);
        if (input->next == input->reads.size()) {
            ++input->next;  // counts the reads past the end too
            return 0;
        }
        const std::optional<std::string> &piece = input->reads[input->next++];
        if (!piece) {
            errno = EINTR;
            return -1;
        }
        size_t n = std::min(size, piece->size());
        std::memcpy(buffer, piece->data(), n);
        return static_cast<ssize_t>(n);
    }
};

std::vector<int> results(size_t n) {
    std::vector<int> out;
    for (size_t i = 0; i < n; ++i) out.push_back(read_input_char());
    return out;
}

}  // namespace

TEST_F(InputReaderTest, EachReadIsDeliveredBeforeTheNextIsMade) {
    // A live pipe: what one read gave is delivered whole before the reader
    // reads again, however little it was.
    ScriptedInput input{{"xx<START:", "a", "b\n", "c"}};
    reset_input_reader(ScriptedInput::read, &input);
    EXPECT_EQ(results(7), (std::vector<int>{'<', 'S', 'T', 'A', 'R', 'T', ':'}));
    EXPECT_EQ(input.next, 1u);
    EXPECT_EQ(read_input_char(), 'a');
    EXPECT_EQ(input.next, 2u);
    EXPECT_EQ(read_input_char(), 'b');
    EXPECT_EQ(input.next, 3u);
    EXPECT_EQ(read_input_char(), 'c');
    EXPECT_EQ(input.next, 4u);
}

TEST_F(InputReaderTest, InputThatHasEndedIsNotReadAgain) {
    // Once a read has given nothing, later bytes are never looked for.
    ScriptedInput input{{"<START:a", "", "b"}};
    reset_input_reader(ScriptedInput::read, &input);
    EXPECT_EQ(results(10), (std::vector<int>{'<', 'S', 'T', 'A', 'R', 'T', ':', 'a', end_of_input,
                                             end_of_input}));
    EXPECT_EQ(input.next, 2u);
}

TEST_F(InputReaderTest, FailedReadIsAReadErrorAndTheNextCallReadsAgain) {
    // Any failed read, an interrupted one included, is a read error at once.
    // A later call reads again; an end that follows a failure is a read
    // error as well.
    ScriptedInput input{{"DIROZAD:ab", std::nullopt, "c", std::nullopt, "\nDIROZAD:d"}};
    reset_input_reader(ScriptedInput::read, &input);
    EXPECT_EQ(results(9), (std::vector<int>{'a', 'b', read_error, 'c', read_error, 'd', read_error,
                                            read_error, read_error}));
    EXPECT_EQ(input.next, 5u + 1u);  // the end is reached once and not read past
}

TEST_F(InputReaderTest, CarriageReturnAtTheEndOfARead) {
    // CR LF cut between two reads still folds into one line end.
    ScriptedInput input{{"abc\r", "\nDIROZAD:x\r", "\r\nnoise\r", "\nDIROZAD:y"}};
    reset_input_reader(ScriptedInput::read, &input);
    const std::vector<Step> expected = {{'x', 2, 9}, {'y', 4, 9}, {end_of_input, 4, 10}};
    EXPECT_EQ(read_all(), expected);
    open("abc\r\nDIROZAD:x\r\r\nnoise\r\nDIROZAD:y");
    EXPECT_EQ(read_all(), expected);
}

TEST_F(InputReaderTest, BufferedBytesCanBeTakenAndSteppedBackOver) {
    open("<START:ab\ncd", false, 0);
    EXPECT_EQ(read_one(), (Step{'<', 1, 7}));
    // The marker's other characters come from the mode detection's window.
    EXPECT_FALSE(step_back_input_char('<'));
    EXPECT_EQ(delivered(std::vector<Step>{read_one(), read_one(), read_one(), read_one(), read_one(),
                                          read_one()}),
              "START:");
    // The marker's ":" was the last byte read: it can go back.
    EXPECT_TRUE(step_back_input_char(':'));
    EXPECT_EQ(read_one(), (Step{':', 1, 7}));
    EXPECT_EQ(read_one(), (Step{'a', 1, 8}));
    const data_bytes bytes = peek_data_bytes();
    EXPECT_EQ(std::string(bytes.begin, bytes.end), "b\ncd");

    // Only the character just delivered can go back.
    EXPECT_FALSE(step_back_input_char('b'));
    EXPECT_TRUE(step_back_input_char('a'));
    EXPECT_EQ(input_column, 7u);
    EXPECT_EQ(read_one(), (Step{'a', 1, 8}));

    consume_data_bytes(1);
    EXPECT_EQ(last_input_char, 'b');
    EXPECT_EQ(input_column, 9u);
    EXPECT_EQ(read_one(), (Step{'c', 2, 1}));
    EXPECT_EQ(read_one(), (Step{'d', 2, 2}));
    EXPECT_EQ(read_one(), (Step{end_of_input, 2, 3}));
    EXPECT_FALSE(step_back_input_char('d'));
    EXPECT_EQ(peek_data_bytes().begin, peek_data_bytes().end);
}
