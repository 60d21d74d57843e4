/*
 * Parses one data sequence into module records, from the character after the start marker up to
 * its closing '>'. parse_sequence peeks one character per module: '>' ends the sequence, and
 * anything else is given to the field decoder as lookahead before a module block is read into a
 * fresh record. A block is a magic field, seven size fields, a time stamp and the word after it,
 * then the name text, the data-file text and up to seven arrays sized by those fields. The first
 * non-zero status stops the module, and that module is freed instead of pushed.
 */
#include "sequence_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "date_text.h"
#include "field_decoder.h"
#include "input_reader.h"
#include "messages.h"
#include "module_list.h"
#include "number_fields.h"
#include "options.h"

uint32_t module_count = 0;

namespace {

constexpr uint32_t module_magic = 0x13B8632Du;  // "MODUL"

// The seven size fields of a module block, in their order.
struct module_sizes {
    uint32_t name_length;
    uint32_t data_file_length;
    uint32_t count_1;
    uint32_t count_2;
    uint32_t count_3_4;
    uint32_t count_5;
    uint32_t count_timers;
};

// A failed allocation ends the process through fatal_error, so callers never check for null.
void *allocate(size_t bytes)
{
    void *block = std::malloc(bytes);
    if (!block)
        fatal_error("Out of memory");
    return block;
}

// Reports a module that fails one of the parser's checks; reading goes on
// from a field start.
void report_module_error(const char *text)
{
    report_data_error("Sanity check/%s. Bad data encountered on line %lu, before column %u. "
                      "Ignoring this data, seeking resync to next data.",
                      text, static_cast<unsigned long>(input_line), input_column);
    reset_field_decoder();
}

// Reads `length` character fields into a fresh text of length + 1 bytes,
// attached to *text before the first field is read.  Each field gives one
// byte, its low 8 bits.
int read_text(uint32_t length, char **text)
{
    // The buffer is attached before any field is read, so after a failure the record owns it and
    // free_module_record releases it, even though it is then unterminated.
    char *buffer = static_cast<char *>(allocate(size_t{length} + 1));
    *text = buffer;
    // Fields are read at most 256 at a time and narrowed to bytes. For example, a length of 600 is
    // read as 256, 256 and 88 fields.
    uint32_t chunk[256];
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min<uint32_t>(length - done, std::size(chunk));
        if (int status = read_counters(chunk, n))
            return status;
        for (uint32_t k = 0; k < n; ++k)
            buffer[done + k] = static_cast<char>(chunk[k] & 0xFF);
        done += n;
    }
    buffer[length] = '\0';
    return 0;
}

// Reads `count` fields into a fresh array attached to *array; a count of 0
// leaves it null and reads nothing.
template <int (*reader)(uint32_t *, uint32_t)>
int read_array(uint32_t count, uint32_t **array)
{
    if (count == 0)
        return 0;
    auto *values = static_cast<uint32_t *>(allocate(size_t{count} * sizeof(uint32_t)));
    *array = values;
    return reader(values, count);
}

int read_sizes(module_sizes &sizes)
{
    uint32_t fields[7];
    if (int status = read_counters(fields, 7))
        return status;
    sizes = {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
    // A zero name length, data-file length or first count rejects the module. The other four
    // counts may be zero, which leaves their arrays null and unread.
    if (sizes.name_length == 0 || sizes.data_file_length == 0 || sizes.count_1 == 0) {
        report_module_error("sizes");
        return sequence_bad_data;
    }
    return 0;
}

// Magic value, sizes, time stamp and the value after it.
int read_module_header(module_record &record, module_sizes &sizes)
{
    uint32_t magic;
    if (int status = read_counter(&magic))
        return status;
    if (magic != module_magic) {
        report_module_error("module start");
        return sequence_bad_data;
    }
    if (int status = read_sizes(sizes))
        return status;
    // The counts are stored before the time stamp is read because read_arrays takes them from the
    // record. count_3_4 sizes both the third and the fourth counter arrays.
    record.count_1 = sizes.count_1;
    record.count_2 = sizes.count_2;
    record.count_3_4 = sizes.count_3_4;
    record.count_5 = sizes.count_5;
    record.count_timers = sizes.count_timers;

    if (int status = read_counter(&record.time_stamp))
        return status;
    if (record.time_stamp == 0) {
        report_module_error("time stamp");
        return sequence_bad_data;
    }
    return read_counter(&record.word_after_stamp);
}

int read_data_file_name(module_record &record, uint32_t length)
{
    // The name is read in full even when -o replaces it, so the following fields stay in step.
    // Each record then gets its own copy of output_name to free.
    if (int status = read_text(length, &record.data_file))
        return status;
    if (output_name) {
        std::free(record.data_file);
        record.data_file = nullptr;
        size_t size = std::strlen(output_name) + 1;
        record.data_file = static_cast<char *>(allocate(size));
        std::memcpy(record.data_file, output_name, size);
    }
    return 0;
}

// The seven arrays in their order, each followed by its label in detail mode.
int read_arrays(module_record &record, bool detail)
{
    struct array_step {
        uint32_t count;
        uint32_t **array;
        bool timer;
        const char *label;
    };
    // count_3_4 and count_timers each appear twice because two arrays share each of them.
    const array_step steps[] = {
        {record.count_1, &record.counters_1, false, "    3:"},
        {record.count_2, &record.counters_2, false, "4:"},
        {record.count_3_4, &record.counters_3, false, "5:"},
        {record.count_3_4, &record.counters_4, false, "6:"},
        {record.count_5, &record.counters_5, false, "7:"},
        {record.count_timers, &record.timers_1, true, "8:"},
        {record.count_timers, &record.timers_2, true, "9"},
    };
    for (const array_step &step : steps) {
        int status = step.timer
                         ? read_array<read_timers>(step.count, step.array)
                         : read_array<read_counters>(step.count, step.array);
        if (status)
            return status;
        // A label follows its completed array, so a whole module in detail mode ends with "
        // 3:4:5:6:7:8:9" and a newline. After a failure, the labels show how far the reading got.
        if (detail)
            std::fputs(step.label, stdout);
    }
    if (detail)
        std::fputs("\n", stdout);
    return 0;
}

// Reads one module block into the record, printing its detail lines.
int read_module(module_record &record, bool detail)
{
    module_sizes sizes{};
    if (int status = read_module_header(record, sizes))
        return status;
    if (int status = read_text(sizes.name_length, &record.name))
        return status;
    if (detail) {
        std::printf("(%s): \n", record.name);
        char date[date_text_size];
        format_time_stamp(record.time_stamp, date);
        std::printf("    1:(time stamp: %s)\n", date);
    }
    if (int status = read_data_file_name(record, sizes.data_file_length))
        return status;
    if (detail)
        std::printf("    2:(data file: %s)\n", record.data_file);
    return read_arrays(record, detail);
}

}  // namespace

int parse_sequence()
{
    const bool detail = detail_mode();
    module_count = 0;
    for (;;) {
        // A '>' here closes the sequence, including directly after "<START:", which gives a
        // sequence with zero modules.
        int c = read_input_char();
        if (c == '>')
            return sequence_complete;
        set_lookahead_char(c);
        if (detail)
            std::printf("  Module %u ", module_count + 1);
        module_record *record = new_module_record();
        // A failing module is freed and never counted. Modules pushed before it stay on the list
        // until run control releases them.
        if (int status = read_module(*record, detail)) {
            free_module_record(record);
            return status;
        }
        push_module_record(record);
        ++module_count;
    }
}
