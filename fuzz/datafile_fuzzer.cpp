// datafile_fuzzer.cpp - the datafile library over arbitrary bytes found as
// a datafile (the rules checked are in datafile_check.h).
#include <cstddef>
#include <cstdint>

#include "datafile_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check_datafile_bytes(data, size);
    return 0;
}
