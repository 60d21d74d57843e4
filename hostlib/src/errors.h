// errors.h - the datafile library's last error and its message texts.
//
// The library never prints and never exits: its steps return a result
// (result.h); the C functions record a failure here and return its code,
// and zor_error_make_message later turns the code into text.  The state is
// process-wide; the receiver calls the library from one thread.
#pragma once

#include "result.h"

// Records the failure `r` as the last error and returns its code (0 for
// success, which leaves the last error as it was).
int record_error(result r);

// Forgets the last error.
void clear_error();

// The text for `code`: the recorded message when `code` is the last error,
// otherwise a general text for the code, or "Unknown datafile library error
// <code>".  Never null; valid until the next call into the library.
const char *error_message(int code);
