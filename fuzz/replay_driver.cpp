// replay_driver.cpp - runs every file of the given folders once through a
// fuzz target's LLVMFuzzerTestOneInput, without libFuzzer: the corpus
// replay of the ordinary test run, built with the compiler and sanitizers
// of that build.
//
//   <target>_replay <folder>...
//
// A crash, a sanitizer report or a broken rule ends the process; the name
// of the file being run is on standard error just before.  The target's
// own output on standard output is dropped.  Fails as well when the
// folders hold no file at all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "corpus_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    const std::vector<fs::path> files = corpus_files(argv + 1, argc - 1);
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s <corpus folder>...  (no corpus file found)\n", argv[0]);
        return 2;
    }
    if (!std::freopen("/dev/null", "w", stdout)) {
        std::perror("/dev/null");
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (const fs::path &file : files) {
        std::fprintf(stderr, "%s\n", file.c_str());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs replayed\n", files.size());
    return 0;
}
