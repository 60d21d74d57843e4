// Module records and the module list: zeroed creation, newest-first linking,
// and freeing of everything a record holds (leaks show under the sanitizer
// build).  The record's layout is checked at compile time beside the list.

#include "module_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

class ModuleListTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(module_list, nullptr); }
    void TearDown() override { release_module_list(); }
};

uint32_t *array_of(uint32_t n) {
    auto *values = static_cast<uint32_t *>(std::malloc(n * sizeof(uint32_t)));
    for (uint32_t i = 0; i < n; ++i) values[i] = i + 1;
    return values;
}

// A record filled the way the parser fills one: every text and array a heap
// block of its own.
module_record *full_record(const char *name) {
    module_record *r = new_module_record();
    r->count_1 = 2;
    r->count_2 = 1;
    r->count_3_4 = 3;
    r->count_5 = 1;
    r->count_timers = 2;
    r->time_stamp = 900;
    r->name = strdup(name);
    r->data_file = strdup("x.dat");
    r->counters_1 = array_of(r->count_1);
    r->counters_2 = array_of(r->count_2);
    r->counters_3 = array_of(r->count_3_4);
    r->counters_4 = array_of(r->count_3_4);
    r->counters_5 = array_of(r->count_5);
    r->timers_1 = array_of(r->count_timers);
    r->timers_2 = array_of(r->count_timers);
    return r;
}

}  // namespace

TEST_F(ModuleListTest, NewRecordIsAllZero) {
    // Leave a dirty block of the record's size for the allocator to reuse.
    void *dirty = std::malloc(sizeof(module_record));
    std::memset(dirty, 0xA5, sizeof(module_record));
    std::free(dirty);

    module_record *r = new_module_record();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, nullptr);
    EXPECT_EQ(r->data_file, nullptr);
    EXPECT_EQ(r->time_stamp, 0u);
    EXPECT_EQ(r->word_after_stamp, 0u);
    const unsigned char zero[8] = {};
    EXPECT_EQ(std::memcmp(r->reserved, zero, sizeof zero), 0);
    EXPECT_EQ(r->count_1, 0u);
    EXPECT_EQ(r->count_2, 0u);
    EXPECT_EQ(r->count_3_4, 0u);
    EXPECT_EQ(r->count_5, 0u);
    EXPECT_EQ(r->count_timers, 0u);
    EXPECT_EQ(r->counters_1, nullptr);
    EXPECT_EQ(r->counters_2, nullptr);
    EXPECT_EQ(r->counters_3, nullptr);
    EXPECT_EQ(r->counters_4, nullptr);
    EXPECT_EQ(r->counters_5, nullptr);
    EXPECT_EQ(r->timers_1, nullptr);
    EXPECT_EQ(r->timers_2, nullptr);
    EXPECT_EQ(r->next, nullptr);
    free_module_record(r);  // a record with nothing attached
}

TEST_F(ModuleListTest, RecordsComeBackNewestFirst) {
    module_record *first = full_record("first");
    module_record *second = full_record("second");
    module_record *third = full_record("third");
    push_module_record(first);
    push_module_record(second);
    push_module_record(third);
    ASSERT_EQ(module_list, third);
    ASSERT_EQ(third->next, second);
    ASSERT_EQ(second->next, first);
    ASSERT_EQ(first->next, nullptr);

    release_module_list();
    EXPECT_EQ(module_list, nullptr);
    release_module_list();  // an empty list frees nothing
    EXPECT_EQ(module_list, nullptr);
}

TEST_F(ModuleListTest, FreeingARecordFreesWhatItHolds) {
    free_module_record(full_record("all arrays"));

    // Part-way filled, as when a module fails: only some blocks attached.
    module_record *partial = new_module_record();
    partial->count_1 = 4;
    partial->name = strdup("a.c");
    partial->counters_1 = array_of(4);
    free_module_record(partial);
}

TEST_F(ModuleListTest, NextPassStartsFromAnEmptyList) {
    push_module_record(full_record("pass 1"));
    release_module_list();
    ASSERT_EQ(module_list, nullptr);

    module_record *r = full_record("pass 2");
    push_module_record(r);
    EXPECT_EQ(module_list, r);
    EXPECT_EQ(r->next, nullptr);
}
