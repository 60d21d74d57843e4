// memory_stream.h - input bytes in memory, read in pieces, for driving the
// receiver's layers from tests:
//
//   zor_test::memory_input input{"<START:...", false, 1};
//   reset_input_reader(zor_test::read_memory, &input);
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace zor_test {

struct memory_input {
    std::string bytes;
    bool fail_at_end = false;  // after the bytes: a read error (EIO), not the end
    size_t read_size = 0;      // bytes one read gives at most; 0: as many as asked
    size_t position = 0;       // bytes read so far
    size_t reads = 0;          // reads made so far
};

// An input_read_function over a memory_input (the context).
ssize_t read_memory(void *context, unsigned char *buffer, size_t size);

}  // namespace zor_test
