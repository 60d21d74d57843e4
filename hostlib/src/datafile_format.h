// datafile_format.h - the pieces of the datafile format (datafile.h), for
// code that edits a datafile without decoding every module: a merge copies
// the modules that it leaves alone byte for byte.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datafile.h"

// Where one module lies in a datafile's bytes, with the fields that decide
// whether an appended module is added to it or replaces it.
struct module_span {
    std::string_view name;    // viewed in the datafile's bytes
    size_t offset = 0;        // of the module's first byte (its name length)
    size_t size = 0;          // of the whole module
    uint32_t time_stamp = 0;
    uint32_t counts[5] = {};  // count_1, count_2, count_3_4, count_5, count_timers
};

// Checks a whole datafile as decode_datafile does, except that it leaves
// duplicate names to the caller, and finds its modules.  Returns the empty
// text, or the reason why the bytes are not a valid datafile.
std::string scan_datafile(const unsigned char *data, size_t size, std::vector<module_span> &spans);

// Decodes the module at `span` of bytes that scan_datafile accepted.
datafile_module decode_module(const unsigned char *data, const module_span &span);

// The size of a module once encoded, and its encoding at `p`; returns the
// end.  The module's paired arrays must agree in size.
size_t encoded_size(const datafile_module &m);
unsigned char *encode_module(unsigned char *p, const datafile_module &m);

// A growable byte buffer whose new bytes are left uninitialised: a whole
// datafile is read or written into it right away, so zero-filling it first
// would only cost time.
template <typename T>
struct uninitialised_allocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = uninitialised_allocator<U>;
    };
    template <typename U>
    void construct(U *p)
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using byte_buffer = std::vector<unsigned char, uninitialised_allocator<unsigned char>>;

// Writes the header for `module_count` modules at the start of a whole
// datafile of `size` bytes and the checksum at its end.
void finish_datafile(unsigned char *file, size_t size, uint32_t module_count);

// Why a file of `size` bytes that begins with `head` (its first
// min(size, datafile_header_size) bytes) cannot be a datafile, judged by
// the header alone: magic, version, and the length field against the size.
// Empty when the header fits.  scan_datafile begins with this check.
std::string header_fault(const unsigned char *head, uint64_t size);

// Reads a whole regular file into `bytes`.  The file is opened without
// blocking, with `extra_open_flags` added (O_NOFOLLOW, say), and its type is
// checked on the open descriptor.  Its header is read and checked first:
// nothing more is read or allocated for a file that header_fault refuses.
// Returns ok; not_found; io_error with strerror's text (or "not a regular
// file") in `error`; or invalid with header_fault's reason in `error`.
datafile_status read_file(const std::string &path, byte_buffer &bytes, std::string &error,
                          int extra_open_flags = 0);
