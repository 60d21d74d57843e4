// datafile.h - the binary coverage datafile: its format, a reader and an
// encoder, and the error codes of the datafile library.
//
// These functions come from the static library `zordatafile` (tools and
// tests link it); libzorhost.so carries its own copy and exports only the
// three C functions of hostlib.h.
//
// Format, version 1 (docs/datafile.md has the long form).  Every number is
// an unsigned little-endian integer of the width given, written byte by byte.
//
//   offset  width  field
//   0       8      magic: the bytes 'Z' 'O' 'R' 'D' 'A' 'T' '\r' '\n'
//   8       4      format version: 1
//   12      4      module count
//   16      8      file length: the size of the whole file in bytes
//   24      ...    the modules, one after another, in a deterministic order
//                  (first arrival; a replaced module keeps its place)
//   length-4  4    CRC-32 (zlib's crc32) of every byte before it
//
// One module:
//   4                 name length n, in bytes
//   n                 name (no terminating zero; unique within the file)
//   4                 time stamp
//   4                 word after the stamp
//   4 x 5             count_1, count_2, count_3_4, count_5, count_timers
//   4 x count_1       counters_1
//   4 x count_2       counters_2
//   4 x count_3_4     counters_3
//   4 x count_3_4     counters_4
//   4 x count_5       counters_5
//   4 x count_timers  timers_1
//   4 x count_timers  timers_2
//
// A file that breaks any rule above (wrong magic, other version, a length
// field that differs from the size, a bad checksum, modules that overrun
// or fall short of the end, a name twice) is not a datafile; the library
// refuses to read or change it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr unsigned char datafile_magic[8] = {'Z', 'O', 'R', 'D', 'A', 'T', '\r', '\n'};
inline constexpr uint32_t datafile_version = 1;
inline constexpr size_t datafile_header_size = 24;
inline constexpr size_t datafile_trailer_size = 4;
// Name length, stamp, word after the stamp and the five counts.
inline constexpr size_t datafile_module_min_size = 32;

// One module as the datafile holds it.  The counts are the sizes of the
// arrays: counters_3 and counters_4 have the same size, and so have
// timers_1 and timers_2.
struct datafile_module {
    std::string name;
    uint32_t time_stamp = 0;
    uint32_t word_after_stamp = 0;
    std::vector<uint32_t> counters_1, counters_2, counters_3, counters_4, counters_5;
    std::vector<uint32_t> timers_1, timers_2;

    bool operator==(const datafile_module &) const = default;
};

enum class datafile_status {
    ok,
    not_found,  // the file does not exist
    io_error,   // it exists but could not be read; `error` has strerror's text
    invalid,    // it was read but is not a valid datafile; `error` says why
};

struct datafile_contents {
    datafile_status status = datafile_status::ok;
    std::string error;                     // empty when status is ok
    std::vector<datafile_module> modules;  // in file order; empty unless ok
};

// Checks and decodes the bytes of a whole datafile.  Never reads outside
// [data, data + size) and allocates no more than the bytes can hold.
datafile_contents decode_datafile(const unsigned char *data, size_t size);

// Reads and decodes the datafile at `path`.  Anything but a regular file is
// refused at once, without blocking (io_error, "not a regular file"), and a
// file whose header fails is refused before the rest of it is read.
datafile_contents read_datafile(const std::string &path);

// Encodes modules as a whole datafile, in the order given.  Fails, with the
// reason in `error`, when a module's paired arrays differ in size, when a
// size does not fit 32 bits, or when a name appears twice.
bool encode_datafile(const std::vector<datafile_module> &modules,
                     std::vector<unsigned char> &out, std::string &error);

// The codes that zor_host_init and zor_host_append return; 0 is success.
// zor_error_make_message turns the last one into a text naming the datafile.
enum datafile_error_code : int {
    zor_err_not_initialised = 1,  // zor_host_append before zor_host_init
    zor_err_bad_record = 2,       // a module record is unusable (null text or array)
    zor_err_bad_name = 3,         // a datafile name resolves to nothing
    zor_err_invalid_datafile = 4, // the existing datafile is not valid; left as it is
    zor_err_lock = 5,             // the lock file could not be created or locked
    zor_err_read = 6,             // the existing datafile could not be read
    zor_err_write = 7,            // the new datafile could not be written
    zor_err_out_of_memory = 8,
    zor_err_internal = 9,         // an unexpected failure inside the library
};
