#include "memory_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/types.h>

namespace zor_test {
namespace {

struct memory_input {
    std::string bytes;
    size_t position;
    bool fail_at_end;
};

ssize_t memory_read(void *cookie, char *buffer, size_t size)
{
    auto *input = static_cast<memory_input *>(cookie);
    if (input->position == input->bytes.size()) {
        if (input->fail_at_end) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    size_t n = std::min(size, input->bytes.size() - input->position);
    std::memcpy(buffer, input->bytes.data() + input->position, n);
    input->position += n;
    return static_cast<ssize_t>(n);
}

int memory_close(void *cookie)
{
    delete static_cast<memory_input *>(cookie);
    return 0;
}

}  // namespace

FILE *open_memory(const std::string &bytes, bool fail_at_end)
{
    cookie_io_functions_t io{memory_read, nullptr, nullptr, memory_close};
    return fopencookie(new memory_input{bytes, 0, fail_at_end}, "r", io);
}

}  // namespace zor_test
