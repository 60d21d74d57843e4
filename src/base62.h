// base62.h - the digits of the encoded text.
#pragma once

#include <array>
#include <cstdint>

// "0".."9" are 0..9, "A".."Z" 10..35, "a".."z" 36..61.
inline constexpr char base62_digits[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

namespace base62_detail {
// Indexed by character result + 2, so that -2 and -1 look up too.
constexpr std::array<int8_t, 258> make_digit_table()
{
    std::array<int8_t, 258> table{};
    for (auto &entry : table)
        entry = -1;
    for (int value = 0; value < 62; ++value)
        table[static_cast<unsigned char>(base62_digits[value]) + 2] = static_cast<int8_t>(value);
    return table;
}
inline constexpr std::array<int8_t, 258> digit_table = make_digit_table();
}  // namespace base62_detail

// The value of a character result as a digit, or -1 for anything else
// (every non-digit byte, end of input and a read error).
inline int digit_value(int c)
{
    return base62_detail::digit_table[static_cast<unsigned>(c + 2)];
}
