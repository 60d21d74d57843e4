// file_update.h - atomic, locked read-modify-write of one datafile.
//
// update_datafile(path, rewrite):
//   1. finds the file that `path` names: when its last component is a
//      symbolic link (or a chain of them), the file it points to, which need
//      not exist yet; the link itself stays a link;
//   2. opens (creating it, read-only, mode 0444, when needed) the lock file
//      "<file>.lock" beside that file and takes an exclusive flock on it,
//      waiting for any other process that holds it; the lock file is left in
//      place.  Every writer of one file, whatever link it came through, takes
//      the same lock;
//   3. removes what an update of this file that died left behind: files named
//      "<file>.zor-tmp.<digits>.<digits>" that are regular files and were never
//      datafiles of their own (no lock file beside them);
//   4. reads the file without blocking; it must be a regular file, and its
//      header is checked before the rest is read;
//   5. has `rewrite` build the new datafile from its bytes (given null when
//      there is no datafile yet); when it finds the old bytes are not a valid
//      datafile, the update stops and the datafile stays as it is;
//   6. writes the new bytes to an unnamed file in the same folder (O_TMPFILE;
//      where the file system has none, to "<file>.zor-tmp.<pid>.<n>" created
//      with O_EXCL), gives it the old file's permission bits, fsyncs it,
//      names it "<file>.zor-tmp.<pid>.<n>" and renames it over the file;
//   7. fsyncs the folder, so that the rename reaches the disk too; the update
//      has succeeded with the rename, and a failing folder fsync changes
//      nothing in that;
//   8. releases the lock.
// Names longer than the file system allows once ".lock" or the temporary
// suffix is added keep their beginning and get a hash of the whole name.
// A kill at any point leaves the old datafile or the new one, each whole
// (at most a stray temporary file from a kill between naming and rename, or
// during the write where there is no O_TMPFILE); updates by several
// processes are serialised by the lock, so none is lost.
//
// Returns 0, or an error code whose message (errors.h) names the datafile
// and the reason; on failure the datafile is unchanged and the temporary
// file removed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "datafile_format.h"

// Builds the new datafile in `out` from the old one's bytes; returns false,
// with the reason in `invalid`, when those are not a valid datafile.
using datafile_rewrite =
    std::function<bool(const byte_buffer *old, byte_buffer &out, std::string &invalid)>;

int update_datafile(const std::string &path, const datafile_rewrite &rewrite);
