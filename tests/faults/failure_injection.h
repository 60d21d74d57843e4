// failure_injection.h - preloads the failure library (failure_injection.cpp)
// into a receiver that the fault tests start.
#pragma once

#include <string>

#include "fault_support.h"

namespace zor_fault {

// Makes `failures` (comma-separated: folder-fsync, no-tmpfile) happen in the
// child started with `how`; each failure made is noted as a line in `log`.
inline void inject_failures(launch &how, const std::string &failures, const std::string &log)
{
    how.env.push_back(std::string("LD_PRELOAD=") + ZOR_FAULT_INJECTION);
    how.env.push_back("ZOR_FAULT_INJECT=" + failures);
    how.env.push_back("ZOR_FAULT_INJECT_LOG=" + log);
    // The sanitizers' runtime wants to be loaded first; the preloaded
    // library is built without them and passes every other call on.
    how.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
}

}  // namespace zor_fault
