// datafile_check.h - the rules that the datafile library must keep on any
// bytes at all found as a datafile; shared by the fuzz target and the
// corpus replay.
#pragma once

#include <cstddef>

// Checks the library's two readers of a datafile on the bytes:
//
// decode_datafile, on the bytes as they are and once more with the magic,
// the version, the length field and the checksum made right (so that
// changes to the modules are not all refused before they are read): the
// reader stays inside the bytes (the sanitizers watch), an invalid file
// comes with a reason and no modules, and a valid one encodes back to
// exactly the bytes it was read from.
//
// zor_host_append onto the made-right bytes as an existing datafile, with
// records that add to its first module, replace its second (another time
// stamp), and bring a new module twice: an invalid file is refused with
// zor_err_invalid_datafile and left as it was; a valid one becomes the
// datafile that the merge rule of hostlib.h gives, worked out here on the
// decoded modules.  The same once more onto the valid bytes with one
// large module added after the others, so that the append changes a small
// part of the datafile.
//
// Prints the broken rule and aborts when one fails.  The datafile lives in
// a scratch folder (in /dev/shm where there is one), removed at exit.
void check_datafile_bytes(const unsigned char *data, size_t size);
