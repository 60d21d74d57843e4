// datafile.cpp - encoding and checked decoding of the binary datafile.
#include "datafile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <zlib.h>

#include "datafile_format.h"
#include "unique_fd.h"

namespace {

// Reads a little-endian 32-bit value byte by byte. The result is therefore the same on any host
// byte order and needs no alignment. Every integer of the format passes through this function or
// put_u32.
uint32_t get_u32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t get_u64(const unsigned char *p)
{
    // The low word comes first: the 64-bit length field is stored as two little-endian words, low
    // then high.
    return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32;
}

void put_u32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void put_u64(unsigned char *p, uint64_t v)
{
    put_u32(p, static_cast<uint32_t>(v));
    put_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

// zlib's crc32 takes its length as uInt: feed large buffers in pieces.
uint32_t checksum(const unsigned char *data, size_t size)
{
    // crc32 with a null buffer returns the starting value. Each piece of at most 0x40000000 bytes
    // then extends the running checksum, which gives the same result as one call over the whole
    // buffer.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        uInt piece = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        crc = crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return static_cast<uint32_t>(crc);
}

// Reads `count` consecutive words and returns the position just past them, so the calls chain
// through a module's arrays in order. It checks no bounds: the caller must already know that the
// words are there.
const unsigned char *get_array(const unsigned char *p, uint32_t count, std::vector<uint32_t> &out)
{
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i, p += 4)
        out[i] = get_u32(p);
    return p;
}

unsigned char *put_array(unsigned char *p, const std::vector<uint32_t> &values)
{
    for (uint32_t v : values) {
        put_u32(p, v);
        p += 4;
    }
    return p;
}

}  // namespace

std::string header_fault(const unsigned char *head, uint64_t size)
{
    if (size == 0)
        return "the file is empty";
    // A file shorter than the magic is compared only over the bytes it has. For example, a 5-byte
    // file whose bytes match the first 5 of the magic passes here and is reported below as a
    // truncated header, not as bad magic.
    size_t magic_seen = size < sizeof datafile_magic ? static_cast<size_t>(size) : sizeof datafile_magic;
    if (std::memcmp(head, datafile_magic, magic_seen) != 0)
        return "not a datafile (bad magic)";
    if (size < datafile_header_size)
        return "truncated header (" + std::to_string(size) + " bytes)";
    uint32_t version = get_u32(head + 8);
    if (version != datafile_version)
        return "unsupported format version " + std::to_string(version);
    uint64_t length = get_u64(head + 16);
    if (length < datafile_header_size + datafile_trailer_size)
        return "bad length field " + std::to_string(length);
    if (size < length)
        return "truncated (" + std::to_string(size) + " of " + std::to_string(length) + " bytes)";
    // After this check the file's size equals the length field exactly.
    if (size > length)
        return std::to_string(size - length) + " trailing bytes after the end";
    return {};
}

std::string scan_datafile(const unsigned char *data, size_t size, std::vector<module_span> &spans)
{
    spans.clear();
    if (std::string fault = header_fault(data, size); !fault.empty())
        return fault;
    uint32_t module_count = get_u32(data + 12);
    // header_fault has ensured that size equals a length of at least header plus trailer. So
    // body_end is at least datafile_header_size, and the subtractions below do not wrap.
    size_t body_end = size - datafile_trailer_size;
    // The checksum covers every byte from the start of the header up to the trailer, the header
    // included.
    if (checksum(data, body_end) != get_u32(data + body_end))
        return "checksum mismatch";

    // Every module takes at least datafile_module_min_size bytes: this
    // bounds the reservation by the file's size, whatever the count says.
    if (module_count > (body_end - datafile_header_size) / datafile_module_min_size)
        return "module count " + std::to_string(module_count) + " does not fit the file size";
    spans.reserve(module_count);
    size_t at = datafile_header_size;
    for (uint32_t i = 0; i < module_count; ++i) {
        // Clears the spans before reporting, so a caller never receives a partial list together
        // with an error.
        auto overrun = [&] {
            spans.clear();
            return "module " + std::to_string(i + 1) + " of " + std::to_string(module_count) +
                   " does not fit the file size";
        };
        const unsigned char *p = data + at;
        uint64_t left = body_end - at;
        // With fewer than 4 bytes left, the name length is taken as 0. That makes fixed 32, more
        // than is left, so the check below reports the overrun without reading past the body.
        uint32_t name_size = left < 4 ? 0 : get_u32(p);
        // Computed in 64 bits, so a name length near 2^32 cannot wrap around and slip past the
        // check. The 28 bytes are the seven words after the name: the time stamp, the word after
        // it, and the five counts.
        uint64_t fixed = 4 + uint64_t(name_size) + 28;
        if (left < fixed)
            return overrun();
        module_span &s = spans.emplace_back();
        // The view points into `data`, so the spans are usable only while those bytes live.
        s.name = std::string_view(reinterpret_cast<const char *>(p + 4), name_size);
        s.offset = at;
        p += 4 + name_size;
        s.time_stamp = get_u32(p);
        for (int c = 0; c < 5; ++c)
            s.counts[c] = get_u32(p + 8 + 4 * c);
        // counters_3/counters_4 share a count, and so do timers_1/timers_2; hence the doubling.
        // Example: counts 1, 0, 2, 0, 1 give 1+0+4+0+2 = 7 values. With the name "ab", the module
        // takes 4+2+28+28 = 62 bytes.
        uint64_t values = uint64_t(s.counts[0]) + s.counts[1] + 2 * uint64_t(s.counts[2]) +
                          s.counts[3] + 2 * uint64_t(s.counts[4]);
        // Dividing the bytes left by 4, rather than multiplying values by 4, cannot overflow
        // however large the counts are.
        if (values > (left - fixed) / 4)
            return overrun();
        s.size = static_cast<size_t>(fixed + 4 * values);
        at += s.size;
    }
    // The modules must fill the body exactly; any bytes between the last module and the checksum
    // make the file invalid.
    if (at != body_end) {
        spans.clear();
        return std::to_string(body_end - at) + " bytes after the last module";
    }
    return {};
}

datafile_module decode_module(const unsigned char *data, const module_span &span)
{
    datafile_module m;
    m.name = span.name;
    // Skips the name length and the name, so p is at the time stamp. The counts come from the span
    // and are not read again.
    const unsigned char *p = data + span.offset + 4 + span.name.size();
    m.time_stamp = span.time_stamp;
    m.word_after_stamp = get_u32(p + 4);
    // Skips the seven fixed words to reach the arrays. No bounds are checked: the span must come
    // from bytes that scan_datafile accepted.
    p += 28;
    p = get_array(p, span.counts[0], m.counters_1);
    p = get_array(p, span.counts[1], m.counters_2);
    p = get_array(p, span.counts[2], m.counters_3);
    // counters_4 reuses count_3_4, just as timers_2 reuses count_timers below.
    p = get_array(p, span.counts[2], m.counters_4);
    p = get_array(p, span.counts[3], m.counters_5);
    p = get_array(p, span.counts[4], m.timers_1);
    get_array(p, span.counts[4], m.timers_2);
    return m;
}

datafile_contents decode_datafile(const unsigned char *data, size_t size)
{
    datafile_contents result;
    std::vector<module_span> spans;
    result.error = scan_datafile(data, size, spans);
    if (!result.error.empty()) {
        result.status = datafile_status::invalid;
        return result;
    }
    // The set holds views into `data`. The first name seen a second time makes the whole file
    // invalid.
    std::unordered_set<std::string_view> names(spans.size());
    result.modules.reserve(spans.size());
    for (const module_span &s : spans) {
        if (!names.insert(s.name).second) {
            result.status = datafile_status::invalid;
            result.error = "module name \"" + std::string(s.name) + "\" appears twice";
            // An invalid result carries no modules, not even those decoded before the duplicate.
            result.modules.clear();
            return result;
        }
        result.modules.push_back(decode_module(data, s));
    }
    return result;
}

namespace {

// Reads up to `size` bytes at `to`; sets `got` to what came before the end
// of the file.  Returns 0 or the errno of a failed read.
int read_up_to(int fd, unsigned char *to, size_t size, size_t &got)
{
    got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, to + got, size - got);
        // An interrupted read is retried. A read of 0 is the end of the file, which leaves got
        // short of size without an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return 0;
}

datafile_status failed(int err, std::string &error)
{
    error = std::strerror(err);
    return datafile_status::io_error;
}

}  // namespace

datafile_status read_file(const std::string &path, byte_buffer &bytes, std::string &error,
                          int extra_open_flags)
{
    // Emptied first, so every failure below returns with an empty buffer.
    bytes.clear();
    // Opened without blocking: a FIFO (or a device) at the path must not
    // stall the caller, who may hold the datafile's lock.
    unique_fd fd;
    do
        fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_open_flags));
    while (!fd.valid() && errno == EINTR);
    if (!fd.valid()) {
        int err = errno;
        if (err == ENOENT) {
            error = std::strerror(err);
            return datafile_status::not_found;
        }
        // open itself refuses a socket and a device without its driver.
        if (err == ENXIO) {
            error = "not a regular file";
            return datafile_status::io_error;
        }
        return failed(err, error);
    }
    // The type of what was opened, not of what the path named a moment ago.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return failed(errno, error);
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return datafile_status::io_error;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    // What was opened is now known to be a regular file. The non-blocking flag served only the
    // open, and it is dropped before reading.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failed(errno, error);

    // The header first: a file that is no datafile, or whose length field
    // differs from its size, is refused before anything is allocated for it.
    unsigned char head[datafile_header_size];
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // A file shorter than the header is read only as far as it goes, and header_fault judges those
    // bytes.
    size_t head_size = size < datafile_header_size ? static_cast<size_t>(size) : datafile_header_size;
    size_t got = 0;
    if (int err = read_up_to(fd.get(), head, head_size, got))
        return failed(err, error);
    if (got < head_size)  // it shrank since fstat
        size = got;
    error = header_fault(head, size);
    if (!error.empty())
        return datafile_status::invalid;

    // Room for one byte more than the size, so that the end shows without
    // growing; a file that grows meanwhile is read up to its new end.
    bytes.resize(static_cast<size_t>(size) + 1);
    // The header bytes have already come off the descriptor, so they are copied in and the reading
    // continues after them.
    std::memcpy(bytes.data(), head, got);
    for (;;) {
        // A full buffer means the end has not been seen yet, so the buffer doubles. Example: a
        // 100-byte file that grew to 150 fills the 101-byte buffer, which grows to 202; the next
        // read brings 49 more and stops the loop.
        if (got == bytes.size())
            bytes.resize(2 * got);
        size_t more = 0;
        if (int err = read_up_to(fd.get(), bytes.data() + got, bytes.size() - got, more)) {
            bytes.clear();
            return failed(err, error);
        }
        got += more;
        // A short fill is the end of the file. The spare byte guarantees this on the first pass
        // for a file that kept its size.
        if (got < bytes.size())
            break;
    }
    // Trims the spare room; the bytes beyond got were never written.
    bytes.resize(got);
    return datafile_status::ok;
}

datafile_contents read_datafile(const std::string &path)
{
    byte_buffer bytes;
    datafile_contents result;
    result.status = read_file(path, bytes, result.error);
    if (result.status != datafile_status::ok)
        return result;
    // The bytes are decoded as read. A file that changed size after its header was checked is
    // therefore judged again in full by decode_datafile.
    return decode_datafile(bytes.data(), bytes.size());
}

size_t encoded_size(const datafile_module &m)
{
    // Each paired array is counted through its first member, twice. So this assumes that
    // counters_4 matches counters_3 and timers_2 matches timers_1 in size.
    return datafile_module_min_size + m.name.size() +
           4 * (m.counters_1.size() + m.counters_2.size() + 2 * m.counters_3.size() +
                m.counters_5.size() + 2 * m.timers_1.size());
}

unsigned char *encode_module(unsigned char *p, const datafile_module &m)
{
    put_u32(p, static_cast<uint32_t>(m.name.size()));
    std::memcpy(p + 4, m.name.data(), m.name.size());
    p += 4 + m.name.size();
    // The same order that scan_datafile reads. The sizes of counters_3 and timers_1 also stand for
    // counters_4 and timers_2.
    const uint32_t fields[7] = {m.time_stamp,
                                m.word_after_stamp,
                                static_cast<uint32_t>(m.counters_1.size()),
                                static_cast<uint32_t>(m.counters_2.size()),
                                static_cast<uint32_t>(m.counters_3.size()),
                                static_cast<uint32_t>(m.counters_5.size()),
                                static_cast<uint32_t>(m.timers_1.size())};
    for (uint32_t f : fields) {
        put_u32(p, f);
        p += 4;
    }
    p = put_array(p, m.counters_1);
    p = put_array(p, m.counters_2);
    p = put_array(p, m.counters_3);
    p = put_array(p, m.counters_4);
    p = put_array(p, m.counters_5);
    p = put_array(p, m.timers_1);
    return put_array(p, m.timers_2);
}

void finish_datafile(unsigned char *p, size_t size, uint32_t module_count)
{
    // The header is written before the checksum is computed, because the checksum covers the
    // header too.
    std::memcpy(p, datafile_magic, sizeof datafile_magic);
    put_u32(p + 8, datafile_version);
    put_u32(p + 12, module_count);
    put_u64(p + 16, size);
    size_t body_end = size - datafile_trailer_size;
    put_u32(p + body_end, checksum(p, body_end));
}

bool encode_datafile(const std::vector<datafile_module> &modules, std::vector<unsigned char> &out,
                     std::string &error)
{
    constexpr uint64_t u32_max = 0xFFFFFFFFu;
    // Checking this first makes the later cast of modules.size() to 32 bits exact.
    if (modules.size() > u32_max) {
        error = "too many modules";
        return false;
    }
    // Every check runs before out is resized, so a refused list leaves out as it was and sets only
    // error. The set views the modules' own names.
    std::unordered_set<std::string_view> names(modules.size());
    size_t length = datafile_header_size + datafile_trailer_size;
    for (const datafile_module &m : modules) {
        auto refuse = [&](const char *why) {
            error = "module \"" + m.name + "\": " + why;
            return false;
        };
        if (m.counters_3.size() != m.counters_4.size())
            return refuse("counters_3 and counters_4 differ in size");
        if (m.timers_1.size() != m.timers_2.size())
            return refuse("timers_1 and timers_2 differ in size");
        if (m.name.size() > u32_max || m.counters_1.size() > u32_max ||
            m.counters_2.size() > u32_max || m.counters_3.size() > u32_max ||
            m.counters_5.size() > u32_max || m.timers_1.size() > u32_max)
            return refuse("a size does not fit 32 bits");
        if (!names.insert(m.name).second)
            return refuse("the name appears twice");
        length += encoded_size(m);
    }
    // The sizes were summed with encoded_size, so the last module ends exactly where
    // finish_datafile writes the checksum.
    out.resize(length);
    unsigned char *p = out.data() + datafile_header_size;
    for (const datafile_module &m : modules)
        p = encode_module(p, m);
    finish_datafile(out.data(), out.size(), static_cast<uint32_t>(modules.size()));
    return true;
}
