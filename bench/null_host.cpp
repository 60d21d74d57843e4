// null_host.cpp - a datafile library that accepts every module list and
// writes nothing.  Loaded in place of libzorhost.so (LD_LIBRARY_PATH), it
// lets the whole-process benchmark time the receiver alone.
#include "hostlib.h"

extern "C" int zor_host_init(void)
{
    return 0;
}

extern "C" int zor_host_append(const module_record *)
{
    return 0;
}

extern "C" const char *zor_error_make_message(int)
{
    return "no error";
}
