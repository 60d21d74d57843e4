// run_control.h - the receiver's run: start-up, one pass per data sequence,
// and the closing notices.
#pragma once

#include "input_reader.h"
#include "statuses.h"

// How a pass ended: the parser status when the parser ran, otherwise what
// ended the marker search.
enum pass_outcome : int {
    outcome_complete = sequence_complete,  // also: the marker search found a marker
    outcome_end_inside = sequence_end_of_input,
    outcome_read_error = sequence_read_error,
    outcome_end_between = 3,
    outcome_bad_data = sequence_bad_data,
};

// The whole program over the command line: returns its exit code, or ends
// the process itself with its own (fatal errors, -h, an input that cannot
// be opened).
int run_receiver(int argc, char **argv);

// Takes characters until "<START:" is complete (outcome_complete), or the
// input ends (outcome_end_between) or fails (outcome_read_error).  A
// character that breaks a partial match is dropped, but a "<" begins the
// marker anew, and so does a "<" that was the last character the parser
// took before it gave up on bad data.
int find_start_marker();

// Every piece of the receiver's state back to its value at program start:
// the run settings, the reader (reading through `read` when one is given,
// see reset_input_reader), the field decoder, the module list and the
// run's counters.  For running the receiver more than once in a process.
void reset_receiver(input_read_function read = nullptr, void *context = nullptr);
