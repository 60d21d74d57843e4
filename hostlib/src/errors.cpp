// errors.cpp - the datafile library's last error and its message texts.
#include "errors.h"

#include <cstdio>

namespace {

// The code and text of the last recorded failure, shared by the whole process. The code 0 with an
// empty text means that none is recorded.
int last_code = 0;
std::string last_message;

// Returns nullptr for a code it does not know, which makes error_message build the unknown-code
// text.
const char *general_text(int code)
{
    switch (code) {
    case 0: return "No datafile library error";
    case zor_err_not_initialised: return "The datafile library was used before zor_host_init";
    case zor_err_bad_record: return "A module record handed to the datafile library is unusable";
    case zor_err_bad_name: return "A datafile name is empty";
    case zor_err_invalid_datafile: return "A datafile is not valid and was left unchanged";
    case zor_err_lock: return "Could not lock a datafile";
    case zor_err_read: return "Could not read a datafile";
    case zor_err_write: return "Could not write a datafile";
    case zor_err_out_of_memory: return "Out of memory in the datafile library";
    case zor_err_internal: return "Internal error in the datafile library";
    default: return nullptr;
    }
}

}  // namespace

int record_error(result r)
{
    // Success returns 0 and keeps the previous failure, so a later lookup still finds it.
    if (r.ok())
        return 0;
    last_code = r.code();
    last_message = std::move(r).take_message();
    return last_code;
}

void clear_error()
{
    last_code = 0;
    last_message.clear();
}

const char *error_message(int code)
{
    // The recorded text answers only the code it was recorded with; any other code, and 0, gets
    // the general text.
    if (code != 0 && code == last_code && !last_message.empty())
        return last_message.c_str();
    if (const char *text = general_text(code))
        return text;
    // Built without allocating so that it cannot fail: the text fits.
    static char unknown[64];
    std::snprintf(unknown, sizeof unknown, "Unknown datafile library error %d", code);
    return unknown;
}
