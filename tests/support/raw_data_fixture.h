// raw_data_fixture.h - a test fixture that sets the receiver's reader and
// field decoder at the start of a data sequence read from memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "field_decoder.h"
#include "input_reader.h"
#include "memory_stream.h"

namespace zor_test {

class RawDataFixture : public testing::Test {
protected:
    void TearDown() override { close_stream(); }

    // The layers read `text` as data in raw mode, right after the marker
    // that fixed the mode; the input ends (or fails) after it.
    void feed(const std::string &text, bool fail_at_end = false)
    {
        close_stream();
        stream_ = open_memory("<START:" + text, fail_at_end);
        ASSERT_NE(stream_, nullptr);
        reset_input_reader(stream_);
        clear_field_decoder();
        input_line = 1;
        input_column = 0;
        std::string marker;
        for (int i = 0; i < 7; ++i)
            marker += static_cast<char>(read_input_char());
        ASSERT_EQ(marker, "<START:");
    }

private:
    void close_stream()
    {
        if (stream_)
            std::fclose(stream_);
        stream_ = nullptr;
        reset_input_reader(nullptr);
    }

    FILE *stream_ = nullptr;
};

}  // namespace zor_test
