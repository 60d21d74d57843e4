/* hostlib.h - the datafile library's public interface.
 *
 * The receiver hands each complete data sequence to this library as a list
 * of module records; the library merges the modules into the binary coverage
 * datafiles that the records name (see docs/datafile.md for the format).
 *
 * All three functions have C linkage and are exported from libzorhost.so
 * (hostlib/zorhost.map lists them; nothing else is exported).
 */
#ifndef ZOR_HOSTLIB_H
#define ZOR_HOSTLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One decoded module.  The layout is shared between the receiver and the
 * library and must not change: natural alignment of a 64-bit platform,
 * 120 bytes.  Texts are NUL-terminated; an array is absent (null) exactly
 * when its count is 0.  counters_3/counters_4 are both sized by count_3_4,
 * timers_1/timers_2 both by count_timers. */
typedef struct module_record {
    char *name;                    /* module name */
    char *data_file;               /* datafile the module is added to */
    uint32_t time_stamp;           /* seconds since 1970-01-01 UTC, never 0 */
    uint32_t word_after_stamp;     /* passed through unchanged */
    unsigned char reserved[8];     /* always zero */
    uint32_t count_1;              /* entries of counters_1, at least 1 */
    uint32_t count_2;              /* entries of counters_2 */
    uint32_t count_3_4;            /* entries of counters_3 and of counters_4 */
    uint32_t count_5;              /* entries of counters_5 */
    uint32_t count_timers;         /* entries of timers_1 and of timers_2 */
    uint32_t *counters_1;
    uint32_t *counters_2;
    uint32_t *counters_3;
    uint32_t *counters_4;
    uint32_t *counters_5;
    uint32_t *timers_1;
    uint32_t *timers_2;
    struct module_record *next;    /* the module that arrived before, or null */
} module_record;

/* The error codes that zor_host_init and zor_host_append return; 0 is
 * success.  zor_error_make_message turns the last one into a text that
 * names the datafile and the reason. */
typedef enum zor_error_code {
    zor_err_not_initialised = 1,  /* zor_host_append before zor_host_init */
    zor_err_bad_record = 2,       /* a module record is unusable (null text or array) */
    zor_err_bad_name = 3,         /* a datafile name resolves to nothing */
    zor_err_invalid_datafile = 4, /* the existing datafile is not valid; left as it is */
    zor_err_lock = 5,             /* the lock file could not be created or locked */
    zor_err_read = 6,             /* the existing datafile could not be read */
    zor_err_write = 7,            /* the new datafile could not be written */
    zor_err_out_of_memory = 8,
    zor_err_internal = 9          /* an unexpected failure inside the library */
} zor_error_code;

/* Prepares the library.  Returns 0 when ready, otherwise an error code for
 * zor_error_make_message.  Reads no environment variable. */
int zor_host_init(void);

/* Adds every module of the list (newest first, as the receiver builds it) to
 * the datafile its record names, resolved with ZOR_DATA_NAME and
 * ZOR_DATA_PATH as they stand at the time of the call.  The records are only
 * read.  Returns 0 on success, otherwise an error code.  Each datafile is
 * updated atomically on its own, in the order in which its first module
 * arrived: on failure the datafile whose update failed is unchanged, those
 * updated before it in the same call stay updated, and the rest are not
 * touched.  A null list does nothing and returns 0. */
int zor_host_append(const module_record *list);

/* Describes an error code returned by one of the calls above: for the last
 * error, a text naming the datafile and the reason.  Never null; the text
 * belongs to the library, must not be freed by the caller, and stays valid
 * until the next call into the library. */
const char *zor_error_make_message(int code);

#ifdef __cplusplus
}
#endif

#endif /* ZOR_HOSTLIB_H */
