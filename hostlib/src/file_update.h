// file_update.h - atomic, locked read-modify-write of one datafile.
//
// update_datafile(path, buffers, rewrite):
//   1. opens (creating it when needed) the lock file "<path>.lock" beside
//      the datafile and takes an exclusive flock on it, waiting for any
//      other process that holds it; the lock file is left in place;
//   2. reads the datafile's bytes (it must be a regular file) into
//      `buffers`;
//   3. has `rewrite` turn them into the new datafile's (told when there is
//      no datafile yet); when it finds the old bytes are not a valid
//      datafile, the update stops and the datafile stays as it is;
//   4. writes the new bytes to a new file "<path>.tmp.<pid>.<n>" (created
//      with O_EXCL, given the existing datafile's permissions), fsyncs it,
//      renames it over the datafile and fsyncs the folder;
//   5. releases the lock.
// A kill at any point leaves the old datafile or the new one, each whole
// (at most a stray temporary file); updates by several processes are
// serialised by the lock, so none is lost.
//
// Succeeds, or fails with an error code and a message that names the
// datafile and the reason; on failure the datafile is unchanged and the
// temporary file removed.  The one exception is a failing fsync of the
// folder after the rename: the new datafile is then in place but maybe not
// yet on disk.
#pragma once

#include <functional>
#include <string>

#include "datafile_format.h"
#include "result.h"

// The buffers that updates read and build datafiles in, kept from one
// update to the next: once they have reached a datafile's size, an update
// of it touches no fresh memory.
struct update_buffers {
    byte_buffer bytes, spare;
};

// Turns the old datafile's bytes in `bytes` (when `exists`) into the new
// one's, with `spare` to use as it likes; fails with
// zor_err_invalid_datafile, the reason as message, when the old bytes are
// not a valid datafile.
using datafile_rewrite =
    std::function<result(bool exists, byte_buffer &bytes, byte_buffer &spare)>;

result update_datafile(const std::string &path, update_buffers &buffers,
                       const datafile_rewrite &rewrite);
