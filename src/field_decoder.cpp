#include "field_decoder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base62.h"
#include "input_reader.h"
#include "statuses.h"

namespace {

bool field_start = true;
int32_t run_remainder = 0;  // zero fields of the current run still owed
bool comma_pending = false;
bool lookahead_full = false;
int lookahead_char = 0;

// The zero fields that a run of `count` stands for.  The remainder after
// the first is signed: a count above 2^31 leaves a negative remainder,
// which owes nothing, so such a run is one zero field.
uint32_t run_fields(uint32_t count)
{
    return count <= 0x80000000u ? count : 1;
}

int next_new_char()
{
    if (lookahead_full) {
        lookahead_full = false;
        return lookahead_char;
    }
    return read_input_char();
}

// After a field's leading "0" and a first count digit: the rest of the
// count, closed by ",", gives the run.
int read_zero_run(uint32_t count, int *c)
{
    for (;;) {
        int t = read_input_char();
        int digit = digit_value(t);
        if (digit >= 0) {
            count = count * 62 + static_cast<uint32_t>(digit);
            continue;
        }
        if (t < 0) {
            *c = t;  // the run is dropped
            return 0;
        }
        if (t != ',' || count == 0) {
            *c = '0';
            return sequence_bad_data;
        }
        run_remainder = static_cast<int32_t>(run_fields(count) - 1);
        comma_pending = true;
        *c = '0';
        return 0;
    }
}

// A new character at a field start: an empty field, a zero field, a zero
// run, or the first character of a field.
int field_start_char(int ch, int *c)
{
    if (ch == ',') {
        *c = ',';  // an empty field; the next character starts one again
        return 0;
    }
    if (ch != '0') {
        field_start = false;
        *c = ch;
        return 0;
    }
    int d = read_input_char();
    if (d == ',') {
        comma_pending = true;
        *c = '0';
        return 0;
    }
    if (d < 0) {
        *c = d;
        return 0;
    }
    int digit = digit_value(d);
    if (digit >= 0)
        return read_zero_run(static_cast<uint32_t>(digit), c);
    *c = '0';
    return sequence_bad_data;
}

bool nothing_owed()
{
    return field_start && !comma_pending && run_remainder <= 0;
}

// Taking whole fields scans the buffered bytes a 64-byte window at a time,
// with no branch on what a field holds: one pass over the window marks its
// commas and every byte that can stand in no plain field (sixteen bytes at a
// time with SSE2, else eight to a 64-bit word); each field between two
// commas is then converted from one 8-byte load with a few multiply-adds.
// Only a zero run longer than a few fields takes a branch of its own; a
// field of more than eight digits, or one that next_field_char must judge,
// ends the scan.

constexpr uint64_t every_byte = 0x0101010101010101u;
constexpr uint64_t high_bits = 0x8080808080808080u;
constexpr uint64_t low_bits = 0x7F7F7F7F7F7F7F7Fu;

// Eight bytes from p, the first in the lowest byte.
inline uint64_t load_word(const unsigned char *p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// 0x80 in each byte of `low7` (every byte below 0x80) that is at least n.
inline uint64_t at_least(uint64_t low7, unsigned n)
{
    return (low7 + (0x80 - n) * every_byte) & high_bits;
}

// One window: bit i stands for byte p[i].
struct window_marks {
    uint64_t commas;
    uint64_t stops;  // neither digit nor comma, or beyond the buffered bytes
};

#if defined(__SSE2__) && !defined(ZOR_PORTABLE_SCAN)

// Sixteen bytes to a vector: the same marks in a quarter of the steps.
window_marks mark_window(const unsigned char *p, size_t available)
{
    window_marks marks{0, 0};
    for (unsigned k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        // Signed compares: the bytes from 0x80 on are below every range.
        const auto between_bytes = [&bytes](char first, char last) {
            return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(first - 1))),
                                 _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(last + 1))));
        };
        const __m128i commas = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(','));
        const __m128i plain = _mm_or_si128(
            _mm_or_si128(between_bytes('0', '9'), between_bytes('A', 'Z')),
            _mm_or_si128(between_bytes('a', 'z'), commas));
        marks.commas |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(commas))} << (16 * k);
        marks.stops |= uint64_t{static_cast<uint16_t>(~_mm_movemask_epi8(plain))} << (16 * k);
    }
    if (available < 64)
        marks.stops |= ~uint64_t{0} << available;
    return marks;
}

#else

inline uint64_t between(uint64_t low7, unsigned first, unsigned last)
{
    return at_least(low7, first) & ~at_least(low7, last + 1);
}

// The 0x80 bits of the eight bytes as eight bits, byte i to bit i.
inline uint64_t byte_bits(uint64_t marks)
{
    return ((marks >> 7) * 0x0102040810204080u) >> 56;
}

// Eight bytes to a 64-bit word, for any machine.
window_marks mark_window(const unsigned char *p, size_t available)
{
    window_marks marks{0, 0};
    for (unsigned k = 0; k < 8; ++k) {
        const uint64_t word = load_word(p + 8 * k);
        const uint64_t low7 = word & low_bits;
        const uint64_t ascii = ~word & high_bits;
        const uint64_t digits = (between(low7, '0', '9') | between(low7, 'A', 'Z') |
                                 between(low7, 'a', 'z')) & ascii;
        const uint64_t commas = between(low7, ',', ',') & ascii;
        marks.commas |= byte_bits(commas) << (8 * k);
        marks.stops |= byte_bits(~(digits | commas) & high_bits) << (8 * k);
    }
    if (available < 64)
        marks.stops |= ~uint64_t{0} << available;
    return marks;
}

#endif

constexpr unsigned max_word_digits = 8;

// The value of the `length` digits at p (0 to 8 of them, all digits), most
// significant first.
inline uint64_t digits_value(const unsigned char *p, unsigned length)
{
    const uint64_t low7 = load_word(p) & low_bits;
    // "0"-"9" are 0x30-0x39, "A"-"Z" 0x41-0x5A, "a"-"z" 0x61-0x7A.  A byte
    // after the digits may borrow from the bytes above it, never below.
    uint64_t d = low7 - '0' * every_byte - 7 * (at_least(low7, 'A') >> 7) -
                 6 * (at_least(low7, 'a') >> 7);
    // The digits to the top bytes, the last one highest; the bytes after
    // them fall off.  Two shifts, as one of 64 bits is not defined.
    const unsigned half_shift = 32 - 4 * length;
    d = (d << half_shift) << half_shift;
    // Pairs, fours, then all eight digits.
    d = (d & 0x00FF00FF00FF00FFu) * 62 + ((d >> 8) & 0x00FF00FF00FF00FFu);
    d = (d & 0x0000FFFF0000FFFFu) * (62 * 62) + ((d >> 16) & 0x0000FFFF0000FFFFu);
    return (d & 0xFFFFFFFFu) * (62 * 62 * 62 * 62) + (d >> 32);
}

// Zeros stored after every field where `values` has room for them, so that
// most zero runs need no call of their own.
constexpr uint32_t zeros_ahead = 8;

// Whole fields from the reader's buffered bytes, the bulk form of
// next_field_char for plain fields.  Stops before anything else, which
// the character-by-character road then reads from the field's start.
uint32_t take_buffered_fields(uint32_t *values, uint32_t wanted, uint32_t largest)
{
    const data_bytes bytes = peek_data_bytes();
    const unsigned char *p = bytes.begin;  // the next field's start
    uint32_t taken = 0;
    bool more = true;
    while (more && taken < wanted && p != bytes.end) {
        const window_marks marks = mark_window(p, static_cast<size_t>(bytes.end - p));
        // The commas that close a field of plain bytes.
        uint64_t commas = marks.commas & ((marks.stops & (0 - marks.stops)) - 1);
        more = commas != 0;
        unsigned start = 0;
        while (commas != 0 && taken < wanted) {
            const unsigned comma = static_cast<unsigned>(std::countr_zero(commas));
            const unsigned length = comma - start;
            // A longer field is turned away below; its value means nothing.
            const uint64_t value = digits_value(p + start, std::min(length, max_word_digits));
            // A zero run, counted by the digits after its "0", stands for
            // that many zero fields; a count of 0 or above 2^31 is left to
            // next_field_char.  Run or number is selected by masks, not by
            // branches: it changes from field to field.
            const bool run = (length > 1) & (p[start] == '0');
            const uint64_t run_mask = 0 - uint64_t{run};
            const uint64_t checked = value - (run_mask & 1);
            const uint64_t bound = (run_mask & 0x7FFFFFFFu) | (~run_mask & largest);
            if ((length > max_word_digits) | (checked > bound)) {
                more = false;
                break;
            }
            const uint32_t room = wanted - taken;
            const auto fields = static_cast<uint32_t>((value & run_mask) | (~run_mask & 1));
            values[taken] = static_cast<uint32_t>(value & ~run_mask);
            if (room > zeros_ahead) {
                std::fill_n(values + taken + 1, zeros_ahead, 0u);
                if (fields > zeros_ahead + 1)
                    std::fill_n(values + taken + 1, std::min(fields, room) - 1, 0u);
            } else {
                std::fill_n(values + taken + 1, std::min(fields, room) - 1, 0u);
            }
            const uint32_t now = std::min(fields, room);
            taken += now;
            if (fields > now)  // the run's fields beyond `wanted` stay owed
                run_remainder = static_cast<int32_t>(fields - now);
            start = comma + 1;
            commas &= commas - 1;
        }
        p += start;
    }
    consume_data_bytes(static_cast<size_t>(p - bytes.begin));
    return taken;
}

}  // namespace

int next_field_char(int *c)
{
    if (comma_pending) {
        comma_pending = false;
        field_start = true;
        *c = ',';
        return 0;
    }
    if (run_remainder > 0) {
        --run_remainder;
        comma_pending = true;
        *c = '0';
        return 0;
    }
    int ch = next_new_char();
    if (field_start)
        return field_start_char(ch, c);
    if (ch == ',')
        field_start = true;
    *c = ch;
    return 0;
}

int read_field(field_value *value, int *bad)
{
    uint64_t low = 0;
    bool beyond = false;
    int c;
    int status = next_field_char(&c);
    for (int digit; status == 0 && (digit = digit_value(c)) >= 0;) {
        beyond |= __builtin_mul_overflow(low, uint64_t{62}, &low);
        beyond |= __builtin_add_overflow(low, static_cast<uint64_t>(digit), &low);
        status = next_field_char(&c);
    }
    if (c == end_of_input)
        return sequence_end_of_input;
    if (c == read_error)
        return sequence_read_error;
    if (c == ',' && status == 0) {
        *value = {low, beyond};
        return sequence_complete;
    }
    *bad = c;
    return sequence_bad_data;
}

uint32_t take_fields(uint32_t *values, uint32_t wanted, uint32_t largest)
{
    if (!field_start || comma_pending)
        return 0;
    uint32_t taken = 0;
    if (run_remainder > 0) {
        taken = std::min(static_cast<uint32_t>(run_remainder), wanted);
        std::fill_n(values, taken, 0u);
        run_remainder -= static_cast<int32_t>(taken);
    }
    if (taken == wanted || lookahead_full)
        return taken;
    return taken + take_buffered_fields(values + taken, wanted - taken, largest);
}

void set_lookahead_char(int c)
{
    // With nothing owed, c is the next new character either way; stepping
    // back in the input delivers it from there and lets take_fields read
    // the module's first fields at once.
    if (nothing_owed() && step_back_input_char(c)) {
        lookahead_full = false;
        return;
    }
    lookahead_char = c;
    lookahead_full = true;
}

void reset_field_decoder()
{
    field_start = true;
    run_remainder = 0;
    comma_pending = false;
}

void clear_field_decoder()
{
    reset_field_decoder();
    lookahead_full = false;
    lookahead_char = 0;
}
