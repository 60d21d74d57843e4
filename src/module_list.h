// module_list.h - the records of the sequence being read, newest first.
#pragma once

#include "hostlib.h"

// Head of the current sequence's list, or null when it is empty.
extern module_record *module_list;

// A new record with every field zero or null ("Out of memory" is fatal).
module_record *new_module_record();

// Links a finished record at the head of the list.
void push_module_record(module_record *record);

// Frees a record with every text and array it holds.
void free_module_record(module_record *record);

// Frees every record of the list and leaves the head null.
void release_module_list();
