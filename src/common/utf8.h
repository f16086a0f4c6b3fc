#pragma once
// Reading UTF-8 one character at a time. Every part of the program that judges, repairs or
// cuts UTF-8 text goes through here, so overlong forms, surrogates and code points beyond
// U+10FFFF are refused the same way everywhere.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnik {

// Length of the UTF-8 sequence at s[i] (1 to 4), with its code point in `cp` when given; 0
// when it is not valid UTF-8 (a stray continuation byte, an overlong form, a surrogate,
// beyond U+10FFFF, or cut short by the end of `s`).
std::size_t utf8_decode_at(std::string_view s, std::size_t i, char32_t* cp = nullptr);

// For s[i] where utf8_decode_at gives 0: how many bytes, at least 1, form the longest start of
// a sequence that could still have been valid (the "maximal subpart": "\xE2\x82" followed by
// "x" gives 2, "\xC0" gives 1, "\xED\xA0" gives 1 because a surrogate is refused at its
// second byte).
std::size_t utf8_broken_length(std::string_view s, std::size_t i);

// The length of the sequence that lead byte `b` announces: 1 for ASCII, 2 to 4 for the lead
// bytes that can start a valid sequence (0xC2..0xF4), 0 for anything else.
std::size_t utf8_sequence_length(unsigned char b);

// True for the bytes 0x80..0xBF, which only continue a sequence.
constexpr bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// True when every character of `s` is valid UTF-8 in the sense above.
bool valid_utf8(std::string_view s);

// How invalid bytes become U+FFFD.
enum class Utf8Repair {
    each_byte,      // one U+FFFD per byte that does not start a valid character
    each_sequence,  // one U+FFFD per broken sequence (see utf8_broken_length)
};

// `s` with every byte that is not part of a valid character replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view s, Utf8Repair how);

// The largest position at or before `pos` that does not fall inside a character: steps back
// over continuation bytes. A position at or past the end of `s` is the end of `s`.
std::size_t utf8_boundary_before(std::string_view s, std::size_t pos);

// `text` when it fits in `limit` bytes; else cut back to a character boundary at or before
// `limit` and followed by `mark` (an ellipsis, say).
std::string utf8_shorten(std::string text, std::size_t limit, std::string_view mark);

// True for the code points Unicode names White_Space.
bool is_unicode_space(char32_t cp);

// `s` without Unicode white space at either end. Bytes that are not valid UTF-8 are never
// taken for white space.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace tarnik
