/*
 * Keeps the current sequence's module records in a singly linked list headed by module_list,
 * newest first. Records come zero-filled from new_module_record, are filled by the parser, are
 * linked by push_module_record, and are freed all together by release_module_list.
 * free_module_record also disposes of a single record that failed before it was pushed. The static
 * asserts pin every field offset and the 120-byte size that the datafile library reads, so
 * reordering or resizing a field stops the build.
 */
#include "module_list.h"

#include <cstddef>
#include <cstdlib>

#include "messages.h"

// The datafile library reads records with this exact layout.
static_assert(offsetof(module_record, name) == 0);
static_assert(offsetof(module_record, data_file) == 8);
static_assert(offsetof(module_record, time_stamp) == 16);
static_assert(offsetof(module_record, word_after_stamp) == 20);
static_assert(offsetof(module_record, reserved) == 24);
static_assert(offsetof(module_record, count_1) == 32);
static_assert(offsetof(module_record, count_2) == 36);
static_assert(offsetof(module_record, count_3_4) == 40);
static_assert(offsetof(module_record, count_5) == 44);
static_assert(offsetof(module_record, count_timers) == 48);
static_assert(offsetof(module_record, counters_1) == 56);
static_assert(offsetof(module_record, counters_2) == 64);
static_assert(offsetof(module_record, counters_3) == 72);
static_assert(offsetof(module_record, counters_4) == 80);
static_assert(offsetof(module_record, counters_5) == 88);
static_assert(offsetof(module_record, timers_1) == 96);
static_assert(offsetof(module_record, timers_2) == 104);
static_assert(offsetof(module_record, next) == 112);
static_assert(sizeof(module_record) == 120);

module_record *module_list = nullptr;

module_record *new_module_record()
{
    // calloc gives every number, the reserved bytes and (on this platform)
    // every reference their zero/null value.
    auto *record = static_cast<module_record *>(std::calloc(1, sizeof(module_record)));
    if (!record)
        fatal_error("Out of memory");
    return record;
}

void push_module_record(module_record *record)
{
    record->next = module_list;
    module_list = record;
}

void free_module_record(module_record *record)
{
    // Every owned pointer is freed whether or not it was filled. Fields still null from calloc
    // pass through free as no-ops, so a record abandoned partway through parsing can be freed
    // here.
    std::free(record->name);
    std::free(record->data_file);
    std::free(record->counters_1);
    std::free(record->counters_2);
    std::free(record->counters_3);
    std::free(record->counters_4);
    std::free(record->counters_5);
    std::free(record->timers_1);
    std::free(record->timers_2);
    std::free(record);
}

void release_module_list()
{
    module_record *record = module_list;
    while (record) {
        // The successor is taken before the record is freed, because its next field cannot be read
        // after free.
        module_record *next = record->next;
        free_module_record(record);
        record = next;
    }
    module_list = nullptr;
}
