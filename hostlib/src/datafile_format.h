// datafile_format.h - the pieces of the datafile format (datafile.h), for
// code that edits a datafile without decoding every module: a merge leaves
// the modules that it does not touch where they are, or copies them byte
// for byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datafile.h"
#include "result.h"

// The width in bytes of every field of the format, in file order.
namespace field_width {
inline constexpr size_t magic = sizeof datafile_magic;
inline constexpr size_t version = 4;
inline constexpr size_t module_count = 4;
inline constexpr size_t file_length = 8;
inline constexpr size_t name_length = 4;
inline constexpr size_t time_stamp = 4;
inline constexpr size_t word_after_stamp = 4;
inline constexpr size_t count = 4;  // each of the five counts
inline constexpr size_t value = 4;  // each entry of an array
inline constexpr size_t checksum = 4;
}  // namespace field_width

// The five counts of a module, in file order, and the seven arrays that
// they size: counters_3 and counters_4 share count_3_4, the two timer
// arrays count_timers.
inline constexpr int module_counts = 5;
inline constexpr int module_arrays = 7;
inline constexpr int count_of_array[module_arrays] = {0, 1, 2, 2, 3, 4, 4};

// The fields of a module after its name: stamp, word after it, counts.
inline constexpr size_t module_fields_size =
    field_width::time_stamp + field_width::word_after_stamp + module_counts * field_width::count;

static_assert(datafile_header_size == field_width::magic + field_width::version +
                                          field_width::module_count + field_width::file_length);
static_assert(datafile_trailer_size == field_width::checksum);
static_assert(datafile_module_min_size == field_width::name_length + module_fields_size);

// Reads fields one after another from bytes that the caller has checked to
// be there.  Numbers are little-endian, read byte by byte.
class field_reader {
public:
    explicit field_reader(const unsigned char *at) : at_(at) {}

    uint32_t u32()
    {
        uint32_t v = uint32_t(at_[0]) | uint32_t(at_[1]) << 8 | uint32_t(at_[2]) << 16 |
                     uint32_t(at_[3]) << 24;
        at_ += 4;
        return v;
    }
    uint64_t u64()
    {
        uint64_t low = u32();
        return low | uint64_t(u32()) << 32;
    }
    const unsigned char *bytes(size_t n)
    {
        const unsigned char *start = at_;
        at_ += n;
        return start;
    }
    void skip(size_t n) { at_ += n; }
    const unsigned char *at() const { return at_; }

private:
    const unsigned char *at_;
};

// Writes fields one after another into room that the caller has made.
class field_writer {
public:
    explicit field_writer(unsigned char *at) : at_(at) {}

    void u32(uint32_t v)
    {
        at_[0] = static_cast<unsigned char>(v);
        at_[1] = static_cast<unsigned char>(v >> 8);
        at_[2] = static_cast<unsigned char>(v >> 16);
        at_[3] = static_cast<unsigned char>(v >> 24);
        at_ += 4;
    }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void bytes(const void *data, size_t n)
    {
        if (n != 0)
            std::memcpy(at_, data, n);
        at_ += n;
    }
    void skip(size_t n) { at_ += n; }
    unsigned char *at() const { return at_; }

private:
    unsigned char *at_;
};

// One module's content wherever it is held (decoded, or a module record):
// the arrays point at count[count_of_array[i]] values each, or may be null
// when that count is 0.
struct module_view {
    std::string_view name;
    uint32_t time_stamp = 0;
    uint32_t word_after_stamp = 0;
    uint32_t counts[module_counts] = {};
    const uint32_t *arrays[module_arrays] = {};
};

// Where one module lies in a datafile's bytes, with the fields that decide
// whether an appended module is added to it or replaces it.
struct module_span {
    std::string_view name;  // viewed in the datafile's bytes
    size_t name_hash = 0;   // name_hash(name), taken while the name is in the cache
    size_t offset = 0;      // of the module's first byte (its name length)
    size_t size = 0;        // of the whole module
    uint32_t time_stamp = 0;
    uint32_t counts[module_counts] = {};

    // Offsets of the word after the stamp and of the first array entry.
    size_t word_offset() const
    {
        return offset + field_width::name_length + name.size() + field_width::time_stamp;
    }
    size_t values_offset() const
    {
        return offset + field_width::name_length + name.size() + module_fields_size;
    }
};

// The hash of a module name that indexes modules by name.
inline size_t name_hash(std::string_view name)
{
    return std::hash<std::string_view>()(name);
}

// Checks a whole datafile as decode_datafile does, except that it leaves
// duplicate names to the caller, and finds its modules.  Fails with
// zor_err_invalid_datafile and the reason when the bytes are not a valid
// datafile.  When
// `body_checksum` is given it receives the CRC-32 of the bytes before the
// trailing checksum (that is, the checksum the file holds).
result scan_datafile(const unsigned char *data, size_t size, std::vector<module_span> &spans,
                     uint32_t *body_checksum = nullptr);

// Decodes the module at `span` of bytes that scan_datafile accepted.
datafile_module decode_module(const unsigned char *data, const module_span &span);

// The size of a module once encoded, and its encoding at `p`; returns the
// end.  Every array must hold the values its count calls for.
size_t encoded_size(const module_view &m);
unsigned char *encode_module(unsigned char *p, const module_view &m);

// The CRC-32 of the format (zlib's crc32) of `size` bytes, continuing from
// `crc` (the CRC-32 of the bytes before them; 0 for none).
uint32_t checksum(const unsigned char *data, size_t size, uint32_t crc = 0);

// The CRC-32 of the bytes `first` followed by `second_size` more bytes
// whose CRC-32 is `second` (zlib's crc32_combine).
uint32_t combine_checksums(uint32_t first, uint32_t second, size_t second_size);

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
// datafile of `size` bytes and `body_checksum`, the CRC-32 of every byte
// before it, at its end.
void finish_datafile(unsigned char *file, size_t size, uint32_t module_count,
                     uint32_t body_checksum);

// The same, computing the checksum over the bytes after writing the header.
void finish_datafile(unsigned char *file, size_t size, uint32_t module_count);

// Why a file of `size` bytes that begins with `head` (its first
// min(size, datafile_header_size) bytes) cannot be a datafile, judged by
// the header alone: magic, version, and the length field against the size.
// Fails with zor_err_invalid_datafile and the reason; scan_datafile begins
// with this check.
result header_fault(const unsigned char *head, uint64_t size);

// Reads a whole regular file into `bytes`.  The file is opened without
// blocking, with `extra_open_flags` added (O_NOFOLLOW, say), and its type is
// checked on the open descriptor.  Its header is read and checked first:
// nothing more is read or allocated for a file that header_fault refuses.
// Succeeds, with `exists` false when there is no file at the path; fails
// with zor_err_read and strerror's text (or "not a regular file") when the
// file cannot be read, or with header_fault's failure.
result read_file(const std::string &path, byte_buffer &bytes, bool &exists,
                 int extra_open_flags = 0);
