// merge.h - adding appended module records to one datafile.
#pragma once

#include <string>
#include <vector>

#include "datafile_format.h"

#include "hostlib.h"

// Builds in `out` the datafile that results from adding `records`, taken
// in the order given (oldest first), to the datafile `old` (null when
// there is none yet).
//
// A module is identified by its name.  When the datafile holds one of that
// name with the same time stamp and the same five counts, every array is
// added to it entry by entry, saturating at 4294967295, and its word after
// the stamp becomes the record's; otherwise (a new module, or one rebuilt
// with another stamp or other counts) the record's module takes its place,
// or the end of the datafile when it is new.  Modules that no record names
// are copied byte for byte.  Each record's arrays must be present as its
// counts say.  Cost: linear in the size of the datafile and the records.
//
// Returns false, with the reason in `invalid`, when `old` is not a valid
// datafile.
bool merge_into_datafile(const byte_buffer *old,
                         const std::vector<const module_record *> &records,
                         byte_buffer &out, std::string &invalid);
