// datafile.cpp - encoding and checked decoding of the binary datafile.
#include "datafile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <zlib.h>

#include "datafile_format.h"
#include "unique_fd.h"

namespace {

void get_array(field_reader &in, uint32_t count, std::vector<uint32_t> &out)
{
    out.resize(count);
    for (uint32_t &v : out)
        v = in.u32();
}

void put_array(field_writer &out, const uint32_t *values, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        out.u32(values[i]);
}

module_view view_of(const datafile_module &m)
{
    module_view v;
    v.name = m.name;
    v.time_stamp = m.time_stamp;
    v.word_after_stamp = m.word_after_stamp;
    const std::vector<uint32_t> *arrays[module_arrays] = {
        &m.counters_1, &m.counters_2, &m.counters_3, &m.counters_4,
        &m.counters_5, &m.timers_1,   &m.timers_2};
    for (int a = 0; a < module_arrays; ++a) {
        v.counts[count_of_array[a]] = static_cast<uint32_t>(arrays[a]->size());
        v.arrays[a] = arrays[a]->data();
    }
    return v;
}

}  // namespace

uint32_t checksum(const unsigned char *data, size_t size, uint32_t crc)
{
    return libdeflate_crc32(crc, data, size);
}

uint32_t combine_checksums(uint32_t first, uint32_t second, size_t second_size)
{
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

namespace {

result invalid(std::string why)
{
    return result::failure(zor_err_invalid_datafile, std::move(why));
}

}  // namespace

result header_fault(const unsigned char *head, uint64_t size)
{
    if (size == 0)
        return invalid("the file is empty");
    const size_t magic_seen =
        size < sizeof datafile_magic ? static_cast<size_t>(size) : sizeof datafile_magic;
    if (std::memcmp(head, datafile_magic, magic_seen) != 0)
        return invalid("not a datafile (bad magic)");
    if (size < datafile_header_size)
        return invalid("truncated header (" + std::to_string(size) + " bytes)");
    field_reader header(head);
    header.skip(field_width::magic);
    const uint32_t version = header.u32();
    if (version != datafile_version)
        return invalid("unsupported format version " + std::to_string(version));
    header.skip(field_width::module_count);
    const uint64_t length = header.u64();
    if (length < datafile_header_size + datafile_trailer_size)
        return invalid("bad length field " + std::to_string(length));
    if (size < length)
        return invalid("truncated (" + std::to_string(size) + " of " + std::to_string(length) +
                       " bytes)");
    if (size > length)
        return invalid(std::to_string(size - length) + " trailing bytes after the end");
    return result();
}

result scan_datafile(const unsigned char *data, size_t size, std::vector<module_span> &spans,
                     uint32_t *body_checksum)
{
    spans.clear();
    if (result fault = header_fault(data, size); !fault.ok())
        return fault;
    field_reader header(data + field_width::magic + field_width::version);
    const uint32_t module_count = header.u32();
    const size_t body_end = size - datafile_trailer_size;
    const uint32_t stored_crc = field_reader(data + body_end).u32();

    // The checksum is taken a stretch at a time just ahead of the walk over
    // the modules, so that the walk reads each module's fields while they
    // are still in the cache.  A fault found on the way is reported as a
    // checksum mismatch when the checksum does not match either.
    constexpr size_t stretch = 64 * 1024;
    uint32_t crc = 0;
    size_t crc_end = 0;
    auto checksum_to = [&](size_t end) {
        if (end > crc_end) {
            crc = checksum(data + crc_end, end - crc_end, crc);
            crc_end = end;
        }
    };
    auto refuse = [&](std::string why) {
        spans.clear();
        checksum_to(body_end);
        return invalid(crc != stored_crc ? std::string("checksum mismatch") : std::move(why));
    };

    // Every module takes at least datafile_module_min_size bytes: this
    // bounds the reservation by the file's size, whatever the count says.
    if (module_count > (body_end - datafile_header_size) / datafile_module_min_size)
        return refuse("module count " + std::to_string(module_count) +
                      " does not fit the file size");
    spans.reserve(module_count);
    size_t at = datafile_header_size;
    for (uint32_t i = 0; i < module_count; ++i) {
        auto overrun = [&] {
            return refuse("module " + std::to_string(i + 1) + " of " +
                          std::to_string(module_count) + " does not fit the file size");
        };
        if (at >= crc_end)
            checksum_to(std::min(body_end, at + stretch));
        const uint64_t left = body_end - at;
        if (left < datafile_module_min_size)
            return overrun();
        field_reader in(data + at);
        const uint32_t name_size = in.u32();
        const uint64_t fixed = datafile_module_min_size + uint64_t(name_size);
        if (left < fixed)
            return overrun();
        module_span &s = spans.emplace_back();
        s.name = std::string_view(reinterpret_cast<const char *>(in.bytes(name_size)), name_size);
        s.name_hash = name_hash(s.name);
        s.offset = at;
        s.time_stamp = in.u32();
        in.skip(field_width::word_after_stamp);
        uint64_t values = 0;
        for (int a = 0; a < module_arrays; ++a) {
            if (a == 0 || count_of_array[a] != count_of_array[a - 1])
                s.counts[count_of_array[a]] = in.u32();
            values += s.counts[count_of_array[a]];
        }
        if (values > (left - fixed) / field_width::value)
            return overrun();
        s.size = static_cast<size_t>(fixed + field_width::value * values);
        at += s.size;
    }
    if (at != body_end)
        return refuse(std::to_string(body_end - at) + " bytes after the last module");
    checksum_to(body_end);
    if (crc != stored_crc)
        return refuse("checksum mismatch");
    if (body_checksum != nullptr)
        *body_checksum = crc;
    return result();
}

datafile_module decode_module(const unsigned char *data, const module_span &span)
{
    datafile_module m;
    m.name = span.name;
    m.time_stamp = span.time_stamp;
    field_reader in(data + span.word_offset());
    m.word_after_stamp = in.u32();
    in.skip(module_counts * field_width::count);
    std::vector<uint32_t> *arrays[module_arrays] = {
        &m.counters_1, &m.counters_2, &m.counters_3, &m.counters_4,
        &m.counters_5, &m.timers_1,   &m.timers_2};
    for (int a = 0; a < module_arrays; ++a)
        get_array(in, span.counts[count_of_array[a]], *arrays[a]);
    return m;
}

datafile_contents decode_datafile(const unsigned char *data, size_t size)
{
    datafile_contents result;
    std::vector<module_span> spans;
    if (auto scanned = scan_datafile(data, size, spans); !scanned.ok()) {
        result.status = datafile_status::invalid;
        result.error = std::move(scanned).take_message();
        return result;
    }
    std::unordered_set<std::string_view> names(spans.size());
    result.modules.reserve(spans.size());
    for (const module_span &s : spans) {
        if (!names.insert(s.name).second) {
            result.status = datafile_status::invalid;
            result.error = "module name \"" + std::string(s.name) + "\" appears twice";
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

result failed(std::string why)
{
    return result::failure(zor_err_read, std::move(why));
}

}  // namespace

result read_file(const std::string &path, byte_buffer &bytes, bool &exists, int extra_open_flags)
{
    bytes.clear();
    exists = true;
    // Opened without blocking: a FIFO (or a device) at the path must not
    // stall the caller, who may hold the datafile's lock.
    unique_fd fd;
    do
        fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_open_flags));
    while (!fd.valid() && errno == EINTR);
    if (!fd.valid()) {
        int err = errno;
        if (err == ENOENT) {
            exists = false;
            return result();
        }
        // open itself refuses a socket and a device without its driver.
        if (err == ENXIO)
            return failed("not a regular file");
        return failed(std::strerror(err));
    }
    // The type of what was opened, not of what the path named a moment ago.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return failed(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return failed("not a regular file");
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failed(std::strerror(errno));

    // The header first: a file that is no datafile, or whose length field
    // differs from its size, is refused before anything is allocated for it.
    unsigned char head[datafile_header_size];
    uint64_t size = static_cast<uint64_t>(st.st_size);
    size_t head_size = size < datafile_header_size ? static_cast<size_t>(size) : datafile_header_size;
    size_t got = 0;
    if (int err = read_up_to(fd.get(), head, head_size, got))
        return failed(std::strerror(err));
    if (got < head_size)  // it shrank since fstat
        size = got;
    if (result fault = header_fault(head, size); !fault.ok())
        return fault;

    // Room for one byte more than the size, so that the end shows without
    // growing; a file that grows meanwhile is read up to its new end.
    bytes.resize(static_cast<size_t>(size) + 1);
    std::memcpy(bytes.data(), head, got);
    for (;;) {
        if (got == bytes.size())
            bytes.resize(2 * got);
        size_t more = 0;
        if (int err = read_up_to(fd.get(), bytes.data() + got, bytes.size() - got, more)) {
            bytes.clear();
            return failed(std::strerror(err));
        }
        got += more;
        if (got < bytes.size())
            break;
    }
    bytes.resize(got);
    return result();
}

datafile_contents read_datafile(const std::string &path)
{
    byte_buffer bytes;
    bool exists = false;
    result read = read_file(path, bytes, exists);
    if (read.ok() && exists)
        return decode_datafile(bytes.data(), bytes.size());
    datafile_contents contents;
    contents.status = !exists  ? datafile_status::not_found
                      : read.code() == zor_err_invalid_datafile ? datafile_status::invalid
                                                                : datafile_status::io_error;
    contents.error = exists ? std::move(read).take_message() : std::strerror(ENOENT);
    return contents;
}

size_t encoded_size(const module_view &m)
{
    size_t values = 0;
    for (int a = 0; a < module_arrays; ++a)
        values += m.counts[count_of_array[a]];
    return datafile_module_min_size + m.name.size() + field_width::value * values;
}

unsigned char *encode_module(unsigned char *p, const module_view &m)
{
    field_writer out(p);
    out.u32(static_cast<uint32_t>(m.name.size()));
    out.bytes(m.name.data(), m.name.size());
    out.u32(m.time_stamp);
    out.u32(m.word_after_stamp);
    for (uint32_t count : m.counts)
        out.u32(count);
    for (int a = 0; a < module_arrays; ++a)
        put_array(out, m.arrays[a], m.counts[count_of_array[a]]);
    return out.at();
}

void finish_datafile(unsigned char *file, size_t size, uint32_t module_count,
                     uint32_t body_checksum)
{
    field_writer header(file);
    header.bytes(datafile_magic, field_width::magic);
    header.u32(datafile_version);
    header.u32(module_count);
    header.u64(size);
    field_writer(file + size - datafile_trailer_size).u32(body_checksum);
}

void finish_datafile(unsigned char *file, size_t size, uint32_t module_count)
{
    finish_datafile(file, size, module_count, 0);
    finish_datafile(file, size, module_count, checksum(file, size - datafile_trailer_size));
}

bool encode_datafile(const std::vector<datafile_module> &modules, std::vector<unsigned char> &out,
                     std::string &error)
{
    constexpr uint64_t u32_max = 0xFFFFFFFFu;
    if (modules.size() > u32_max) {
        error = "too many modules";
        return false;
    }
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
        length += encoded_size(view_of(m));
    }
    out.resize(length);
    unsigned char *p = out.data() + datafile_header_size;
    for (const datafile_module &m : modules)
        p = encode_module(p, view_of(m));
    finish_datafile(out.data(), out.size(), static_cast<uint32_t>(modules.size()));
    return true;
}
