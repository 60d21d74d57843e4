// A stand-in for the datafile library, loaded in place of libzorhost.so
// (through LD_LIBRARY_PATH) by the end-to-end tests.  It writes every
// append call as text to the file named by ZOR_TEST_APPEND_LOG so that a test
// can compare exactly what the receiver handed over, and it fails on demand:
//
//   ZOR_TEST_INIT_FAIL=N     zor_host_init returns N
//   ZOR_TEST_APPEND_FAIL=K   the K-th zor_host_append call (from 1) returns 7
//                            and logs nothing
//   ZOR_TEST_APPEND_LOG=F    the log file (appended to; no log when unset)
//
// Log text of one call, the list walked from its head (newest first):
//
//   append <call number> ZOR_DATA_PATH=<value|(unset)> ZOR_DATA_NAME=<value|(unset)>
//   module name=<name> data_file=<name> time_stamp=<u> word_after_stamp=<u> reserved=<16 hex>
//     counts <count_1> <count_2> <count_3_4> <count_5> <count_timers>
//     counters_1 <v> ...          (an absent array: "none")
//     ... counters_2 to counters_5, timers_1, timers_2 alike
//
// In names the bytes 0x21..0x7E except '\' stand as they are, every other
// byte as \xHH; a null name is "(null)".
#include "hostlib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

unsigned append_calls = 0;
std::string message;

// Reads a decimal number from the variable; 0 when unset or empty.
long env_number(const char *name) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') return 0;
    return std::strtol(text, nullptr, 10);
}

void put_name(std::string &out, const char *text) {
    if (text == nullptr) {
        out += "(null)";
        return;
    }
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p >= 0x21 && *p <= 0x7E && *p != '\\') {
            out += static_cast<char>(*p);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        }
    }
}

void put_variable(std::string &out, const char *name) {
    const char *value = std::getenv(name);
    out += name;
    out += '=';
    out += value == nullptr ? "(unset)" : value;
}

void put_array(std::string &out, const char *label, const uint32_t *values, uint32_t count) {
    out += "  ";
    out += label;
    if (values == nullptr) {
        out += " none";
    } else {
        for (uint32_t i = 0; i < count; ++i) out += ' ' + std::to_string(values[i]);
    }
    out += '\n';
}

void put_module(std::string &out, const module_record &m) {
    out += "module name=";
    put_name(out, m.name);
    out += " data_file=";
    put_name(out, m.data_file);
    out += " time_stamp=" + std::to_string(m.time_stamp);
    out += " word_after_stamp=" + std::to_string(m.word_after_stamp);
    out += " reserved=";
    for (unsigned char byte : m.reserved) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        out += hex;
    }
    out += "\n  counts " + std::to_string(m.count_1) + ' ' + std::to_string(m.count_2) + ' ' +
           std::to_string(m.count_3_4) + ' ' + std::to_string(m.count_5) + ' ' +
           std::to_string(m.count_timers) + '\n';
    put_array(out, "counters_1", m.counters_1, m.count_1);
    put_array(out, "counters_2", m.counters_2, m.count_2);
    put_array(out, "counters_3", m.counters_3, m.count_3_4);
    put_array(out, "counters_4", m.counters_4, m.count_3_4);
    put_array(out, "counters_5", m.counters_5, m.count_5);
    put_array(out, "timers_1", m.timers_1, m.count_timers);
    put_array(out, "timers_2", m.timers_2, m.count_timers);
}

}  // namespace

extern "C" int zor_host_init(void) {
    return static_cast<int>(env_number("ZOR_TEST_INIT_FAIL"));
}

extern "C" int zor_host_append(const module_record *list) {
    ++append_calls;
    if (env_number("ZOR_TEST_APPEND_FAIL") == static_cast<long>(append_calls)) return 7;

    std::string out = "append " + std::to_string(append_calls) + ' ';
    put_variable(out, "ZOR_DATA_PATH");
    out += ' ';
    put_variable(out, "ZOR_DATA_NAME");
    out += '\n';
    for (const module_record *m = list; m != nullptr; m = m->next) put_module(out, *m);

    const char *log_name = std::getenv("ZOR_TEST_APPEND_LOG");
    if (log_name == nullptr || *log_name == '\0') return 0;
    std::FILE *log = std::fopen(log_name, "ab");
    if (log == nullptr) return 8;
    const bool written = std::fwrite(out.data(), 1, out.size(), log) == out.size();
    const bool closed = std::fclose(log) == 0;
    return written && closed ? 0 : 8;
}

extern "C" const char *zor_error_make_message(int code) {
    message = "test library error " + std::to_string(code);
    return message.c_str();
}
