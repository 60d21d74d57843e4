// append_bench.cpp - what one zor_host_append costs next to copying the
// datafile it updates with the same durability steps.
//
//   BM_append_vs_copy/N/K  a datafile of N modules; each iteration appends
//                          one sequence of K of its modules (50: a re-run of
//                          part of the firmware; N: a run of all of it),
//                          then copies the datafile to a second file the
//                          way an update writes one: write a new file,
//                          fsync it, rename it over the copy, fsync the
//                          folder.
//
// The reported time is the append's (wall clock: the update waits on the
// disk); the counters give the copy's time and append/copy, the ratio that
// the library aims to keep at 1.5 or below.  The two steps alternate, so
// both see the same state of the machine and of the disk.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hostlib.h"
#include "input_generator.h"
#include "record_view.h"

namespace {

// Module records that point into values this object owns.
class record_list {
public:
    explicit record_list(std::vector<zor_test::module_values> values) : values_(std::move(values))
    {
        records_.resize(values_.size());
        for (size_t i = 0; i < values_.size(); ++i) {
            zor_test::module_values &v = values_[i];
            module_record &r = records_[i];
            r = zor_test::record_view(v, v.data_file);
            // Newest first, as the receiver links them.
            r.next = i == 0 ? nullptr : &records_[i - 1];
        }
    }
    record_list(const record_list &) = delete;
    record_list &operator=(const record_list &) = delete;

    const module_record *head() const { return records_.empty() ? nullptr : &records_.back(); }

private:
    std::vector<zor_test::module_values> values_;
    std::vector<module_record> records_;
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Closes the descriptor it owns when it goes out of scope.
struct descriptor {
    int fd;
    explicit descriptor(int value) : fd(value) {}
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    ~descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Copies `from` to `to` with the durability steps of an update: the bytes
// go to a new file beside `to`, which is fsynced and renamed over `to`,
// and the folder is fsynced.  False with errno set when a step fails.
bool durable_copy(const std::string &from, const std::string &to, std::vector<char> &buffer)
{
    size_t size = 0;
    {
        descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info;
        if (in.fd < 0 || ::fstat(in.fd, &info) != 0)
            return false;
        size = static_cast<size_t>(info.st_size);
        buffer.resize(size);
        for (size_t done = 0; done < size;) {
            ssize_t n = ::read(in.fd, buffer.data() + done, size - done);
            if (n <= 0)
                return n == 0 ? (errno = EIO, false) : false;
            done += static_cast<size_t>(n);
        }
    }
    const std::string temp = to + ".new";
    {
        descriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (out.fd < 0)
            return false;
        for (size_t done = 0; done < size;) {
            ssize_t n = ::write(out.fd, buffer.data() + done, size - done);
            if (n <= 0)
                return n == 0 ? (errno = ENOSPC, false) : false;
            done += static_cast<size_t>(n);
        }
        if (::fsync(out.fd) != 0)
            return false;
        int fd = out.fd;
        out.fd = -1;
        if (::close(fd) != 0)
            return false;
    }
    if (::rename(temp.c_str(), to.c_str()) != 0)
        return false;
    const std::string folder = to.substr(0, to.rfind('/'));
    descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.fd >= 0 && ::fsync(dir.fd) == 0;
}

std::string make_folder()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zor_append_XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

void BM_append_vs_copy(benchmark::State &state)
{
    const auto modules = static_cast<uint32_t>(state.range(0));
    const auto appended = static_cast<uint32_t>(state.range(1));
    // An absolute datafile name is used as it stands; no variable may rename it.
    ::unsetenv("ZOR_DATA_NAME");
    ::unsetenv("ZOR_DATA_PATH");
    const std::string folder = make_folder();
    if (folder.empty()) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    const std::string datafile = folder + "/bench.dat";
    const std::string copy = folder + "/copy.dat";

    zor_bench::random_source random(7);
    const zor_bench::firmware_image image = zor_bench::make_image(modules, datafile, random);
    auto run_of = [&](uint32_t count) {
        std::vector<zor_test::module_values> values;
        for (uint32_t i = 0; i < count; ++i)
            values.push_back(zor_bench::run_module(image, image.modules[i], random));
        return values;
    };
    const record_list everything(run_of(modules));
    const record_list update(run_of(std::min(modules, appended)));

    int rc = zor_host_init();
    if (rc == 0)
        rc = zor_host_append(everything.head());
    struct stat info;
    if (rc != 0 || ::stat(datafile.c_str(), &info) != 0) {
        state.SkipWithError(rc != 0 ? zor_error_make_message(rc) : "no datafile was written");
    } else {
        std::vector<char> buffer;
        double append_seconds = 0;
        double copy_seconds = 0;
        for (auto _ : state) {
            auto start = std::chrono::steady_clock::now();
            rc = zor_host_append(update.head());
            double append = seconds_since(start);
            if (rc != 0) {
                state.SkipWithError(zor_error_make_message(rc));
                break;
            }
            start = std::chrono::steady_clock::now();
            if (!durable_copy(datafile, copy, buffer)) {
                state.SkipWithError(std::strerror(errno));
                break;
            }
            copy_seconds += seconds_since(start);
            append_seconds += append;
            state.SetIterationTime(append);
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["datafile_kB"] = static_cast<double>(info.st_size) / 1000;
        state.counters["copy_ms"] = n > 0 ? copy_seconds / n * 1000 : 0;
        state.counters["append/copy"] = copy_seconds > 0 ? append_seconds / copy_seconds : 0;
    }
    for (const char *name : {"/bench.dat", "/bench.dat.lock", "/copy.dat"})
        ::unlink((folder + name).c_str());
    ::rmdir(folder.c_str());
}

BENCHMARK(BM_append_vs_copy)
    ->ArgNames({"modules", "appended"})
    ->Args({100, 50})
    ->Args({100, 100})
    ->Args({1000, 50})
    ->Args({1000, 1000})
    ->Args({10000, 50})
    ->Args({10000, 10000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
