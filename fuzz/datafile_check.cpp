#include "datafile_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "datafile.h"
#include "hostlib.h"
#include "merge_rule.h"
#include "record_view.h"

namespace {

void require(bool holds, const char *rule, const std::string &detail = std::string())
{
    if (holds)
        return;
    std::fprintf(stderr, "datafile library broke a rule: %s%s%s\n", rule,
                 detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

void put_u32(unsigned char *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Decodes and checks; returns what was read.
datafile_contents check_decoded(const unsigned char *data, size_t size)
{
    datafile_contents contents = decode_datafile(data, size);
    if (contents.status != datafile_status::ok) {
        require(contents.status == datafile_status::invalid, "bytes give a status other than invalid");
        require(!contents.error.empty(), "an invalid datafile without a reason");
        require(contents.modules.empty(), "an invalid datafile with modules");
        return contents;
    }
    require(contents.error.empty(), "a valid datafile with an error text", contents.error);

    std::vector<unsigned char> again;
    std::string why;
    require(encode_datafile(contents.modules, again, why), "what was read does not encode", why);
    require(again.size() == size && std::memcmp(again.data(), data, size) == 0,
            "what was read encodes to other bytes");
    return contents;
}

// The bytes with the magic, the version, the length and the checksum right.
std::vector<unsigned char> framed_copy(const unsigned char *data, size_t size)
{
    std::vector<unsigned char> framed(data, data + size);
    std::memcpy(framed.data(), datafile_magic, sizeof datafile_magic);
    put_u32(framed.data() + 8, datafile_version);
    put_u32(framed.data() + 16, static_cast<uint32_t>(size));
    put_u32(framed.data() + 20, static_cast<uint32_t>(uint64_t{size} >> 32));
    const size_t body_end = size - datafile_trailer_size;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), framed.data(), static_cast<uInt>(body_end));
    put_u32(framed.data() + body_end, static_cast<uint32_t>(crc));
    return framed;
}

std::string scratch_datafile;

void remove_scratch()
{
    unlink(scratch_datafile.c_str());
    unlink((scratch_datafile + ".lock").c_str());
    rmdir(scratch_datafile.substr(0, scratch_datafile.rfind('/')).c_str());
}

// The datafile that the records go to, made on the first call.
const std::string &datafile_path()
{
    if (scratch_datafile.empty()) {
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string pattern = std::string(base ? base : "/tmp") + "/zor-datafile-XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr, "no scratch folder", pattern);
        scratch_datafile = pattern + "/merge.dat";
        std::atexit(remove_scratch);
        // The records name the datafile by its full path.
        unsetenv("ZOR_DATA_NAME");
        require(zor_host_init() == 0, "zor_host_init failed");
    }
    return scratch_datafile;
}

std::string read_whole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_whole(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    require(static_cast<bool>(out), "cannot write the scratch datafile", path);
}

// `base`, with as many '+' after it as make it a name that no module has.
std::string unused_name(const std::vector<datafile_module> &modules, std::string base)
{
    for (bool taken = true; taken;) {
        taken = false;
        for (const datafile_module &m : modules)
            taken = taken || m.name == base;
        if (taken)
            base += '+';
    }
    return base;
}

// The modules to append, oldest first: the first module again (added to
// itself), the second with another stamp (replacing it), and a module of a
// name the file lacks, twice.  Names stop at a NUL as a record's text does.
std::vector<datafile_module> modules_to_append(const std::vector<datafile_module> &old)
{
    std::vector<datafile_module> added;
    for (size_t i = 0; i < old.size() && i < 2; ++i) {
        datafile_module m = old[i];
        m.name = m.name.c_str();
        m.word_after_stamp = ~m.word_after_stamp;
        if (i == 1)
            m.time_stamp += 1;
        added.push_back(m);
    }
    datafile_module fresh;
    fresh.name = unused_name(old, "fuzz");
    fresh.time_stamp = 1;
    fresh.counters_1 = {1, 0xFFFFFFFFu};
    fresh.counters_3 = fresh.counters_4 = {7};
    fresh.timers_1 = fresh.timers_2 = {2};
    added.push_back(fresh);
    added.push_back(fresh);
    return added;
}

void check_append(const std::vector<unsigned char> &framed, const datafile_contents &old)
{
    const std::string &path = datafile_path();
    write_whole(path, framed);

    const std::vector<datafile_module> added = modules_to_append(old.modules);
    std::vector<module_record> records;
    records.reserve(added.size());
    for (const datafile_module &m : added) {
        records.push_back(zor_test::record_view(m, path));
        // The list runs from the newest record to the oldest.
        records.back().next = records.size() > 1 ? &records[records.size() - 2] : nullptr;
    }
    const int code = zor_host_append(&records.back());
    const std::string after = read_whole(path);

    if (old.status != datafile_status::ok) {
        require(code == zor_err_invalid_datafile, "an invalid datafile was not refused",
                zor_error_make_message(code));
        require(after == std::string(framed.begin(), framed.end()), "a refused datafile changed");
        return;
    }
    require(code == 0, "appending to a valid datafile failed", zor_error_make_message(code));
    datafile_contents now =
        decode_datafile(reinterpret_cast<const unsigned char *>(after.data()), after.size());
    require(now.status == datafile_status::ok, "the appended datafile is not valid", now.error);
    std::vector<datafile_module> expected = old.modules;
    for (const datafile_module &m : added)
        zor_test::merge_by_rule(expected, m);
    require(now.modules == expected, "the appended datafile differs from the merge rule");
}

}  // namespace

void check_datafile_bytes(const unsigned char *data, size_t size)
{
    check_decoded(data, size);
    if (size < datafile_header_size + datafile_trailer_size)
        return;
    const std::vector<unsigned char> framed = framed_copy(data, size);
    const datafile_contents contents = check_decoded(framed.data(), framed.size());
    check_append(framed, contents);
    if (contents.status != datafile_status::ok)
        return;
    // Once more with a large module after the others: the append then
    // changes a small part of the datafile, which the library merges in
    // place, bringing the old checksum up to date.
    std::vector<datafile_module> padded = contents.modules;
    datafile_module &large = padded.emplace_back();
    large.name = unused_name(contents.modules, "large");
    large.time_stamp = 1;
    large.counters_1.assign(4096, 1);
    std::vector<unsigned char> bytes;
    std::string why;
    require(encode_datafile(padded, bytes, why),
            "a valid datafile with one more module does not encode", why);
    check_append(bytes, check_decoded(bytes.data(), bytes.size()));
}
