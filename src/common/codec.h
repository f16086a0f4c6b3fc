#pragma once
// Small text codecs of our own: Base64 for the envelope's byte fields, Base58 for keys and
// seeds, hex for stored secrets, and random version-4 UUIDs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tarnik {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::string_view kInvalidBase64Char = "Invalid base64 char";

// RFC 4648 standard alphabet with "=" padding, no line breaks.
std::string base64_encode(ByteView bytes);
// Tolerant of missing padding and of a lone final character (its six bits shifted left by
// two); any character outside the alphabet, an inner "=" included, is refused.
Result<Bytes> base64_decode(std::string_view text);

// Bitcoin alphabet; every leading zero byte is written as "1".
std::string base58_encode(ByteView bytes);
// No trimming: a space is an invalid character. Errors:
//   "provided string contained invalid character 'c' at byte N"
//   "provided string contained non-ascii character starting at byte N"
Result<Bytes> base58_decode(std::string_view text);

// Lower-case hexadecimal.
std::string hex_encode(ByteView bytes);
// Either case; an odd length or a non-hex digit is refused.
Result<Bytes> hex_decode(std::string_view text);

// Decoders of values with one valid size (keys, seeds, signatures): std::nullopt when the text
// holds another number of bytes, an error when the plain decoder above would fail, with its
// text. The text's length is weighed against the longest text that can hold `size` bytes
// before anything is decoded: a longer one costs one pass over its characters (checked in
// the same order as the plain decoder does, so the answer is the same) and is never decoded.
// Base58 decoding costs the square of the length, so a megabyte "key" would otherwise hold
// its caller for minutes.
Result<std::optional<Bytes>> base58_decode_sized(std::string_view text, std::size_t size);
Result<std::optional<Bytes>> base64_decode_sized(std::string_view text, std::size_t size);
Result<std::optional<Bytes>> hex_decode_sized(std::string_view text, std::size_t size);

// The longest text each decoder above reads as `size` bytes (Base64 without its padding,
// which base64_decode strips however long it is).
std::size_t base58_max_length(std::size_t size);
std::size_t base64_max_length(std::size_t size);

// A random version-4 UUID in its 36-character lower-case hyphenated form.
std::string uuid_v4();

// A character as a quoted literal with the usual escapes ('a', ' ', '\n', '\'', '\u{7f}').
std::string char_literal(char c);
// A text as a quoted literal with the same escapes ("a\"b"); bytes above 0x7f pass through.
std::string string_literal(std::string_view text);

inline ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tarnik
