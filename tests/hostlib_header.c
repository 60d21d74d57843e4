/* hostlib_header.c - the library's public header built as C, as a C
 * program that calls the library would build it. */
#include "hostlib.h"

zor_error_code hostlib_header_codes[] = {
    zor_err_not_initialised, zor_err_bad_record, zor_err_bad_name,
    zor_err_invalid_datafile, zor_err_lock,      zor_err_read,
    zor_err_write,           zor_err_out_of_memory, zor_err_internal,
};
