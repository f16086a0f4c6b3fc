#pragma once
// Reading UTF-8 one character at a time.
#include <cstddef>
#include <string_view>

namespace tarnik {

// Length of the UTF-8 sequence at s[i] (1 to 4), with its code point in `cp` when given; 0
// when it is not valid UTF-8 (a stray continuation byte, an overlong form, a surrogate,
// beyond U+10FFFF, or cut short by the end of `s`).
std::size_t utf8_decode_at(std::string_view s, std::size_t i, char32_t* cp = nullptr);

// True when every character of `s` is valid UTF-8 in the sense above.
bool valid_utf8(std::string_view s);

}  // namespace tarnik
