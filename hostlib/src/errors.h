// errors.h - the datafile library's last error and its message texts.
//
// The library never prints and never exits: a failing call records what
// went wrong here and returns the code (datafile_error_code, datafile.h);
// zor_error_make_message later turns the code into text.  The state is
// process-wide; the receiver calls the library from one thread.
#pragma once

#include <string>

#include "datafile.h"

// Records `code` with its full message and returns the code.
int set_error(datafile_error_code code, std::string message);

// Records `code` with "<what> <path>: <strerror(err)>" and returns the code,
// e.g. "Could not write datafile /tmp/x/y.dat: No space left on device".
int set_system_error(datafile_error_code code, const char *what, const std::string &path, int err);

// Forgets the last error.
void clear_error();

// The text for `code`: the recorded message when `code` is the last error,
// otherwise a general text for the code, or "Unknown datafile library error
// <code>".  Never null; valid until the next call into the library.
const char *error_message(int code);
