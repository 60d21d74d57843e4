// memory_stream.h - an input stream over bytes in memory, for driving the
// receiver's layers from tests.
#pragma once

#include <cstdio>
#include <string>

namespace zor_test {

// A read-only stream over a copy of `bytes`.  Once they are used up it
// reports the end of input, or a read error (EIO) when `fail_at_end` is set.
// Close it with fclose.
FILE *open_memory(const std::string &bytes, bool fail_at_end = false);

}  // namespace zor_test
