// sequence_parser.h - turns one data sequence into module records.
#pragma once

#include <cstdint>

#include "statuses.h"

// Modules added to module_list by the current parse_sequence call.
extern uint32_t module_count;

// Reads from the character after "<START:" up to and including its ">", or
// to the first failure.  Pushes each complete module on module_list; a
// module that fails is freed and never pushed.  Returns a parser status
// (statuses.h).
int parse_sequence();
