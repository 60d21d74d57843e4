// raw_data_fixture.h - a test fixture that sets the receiver's reader and
// field decoder at the start of a data sequence read from memory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "field_decoder.h"
#include "input_reader.h"
#include "memory_stream.h"

namespace zor_test {

class RawDataFixture : public testing::Test {
protected:
    void TearDown() override { reset_input_reader(); }

    // The layers read `text` as data in raw mode, right after the marker
    // that fixed the mode; the input ends (or fails) after it.
    void feed(const std::string &text, bool fail_at_end = false)
    {
        input_ = memory_input{"<START:" + text, fail_at_end};
        reset_input_reader(read_memory, &input_);
        clear_field_decoder();
        std::string marker;
        for (int i = 0; i < 7; ++i)
            marker += static_cast<char>(read_input_char());
        ASSERT_EQ(marker, "<START:");
    }

    memory_input input_;
};

}  // namespace zor_test
