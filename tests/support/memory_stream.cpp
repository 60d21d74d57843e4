/*
 * Serves a memory_input's bytes in pieces of at most read_size, advancing position and counting
 * each call in reads.
 */
#include "memory_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zor_test {

ssize_t read_memory(void *context, unsigned char *buffer, size_t size)
{
    auto *input = static_cast<memory_input *>(context);
    ++input->reads;
    // Once all bytes are consumed, every further read returns 0, or -1 with errno EIO when
    // fail_at_end is set.
    if (input->position == input->bytes.size()) {
        if (input->fail_at_end) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    size_t n = std::min(size, input->bytes.size() - input->position);
    if (input->read_size != 0)
        n = std::min(n, input->read_size);
    std::memcpy(buffer, input->bytes.data() + input->position, n);
    input->position += n;
    return static_cast<ssize_t>(n);
}

}  // namespace zor_test
