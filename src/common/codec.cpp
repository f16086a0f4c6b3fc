/*
 * Converts bytes to and from Base64, Base58 and hex, quotes text for messages, and makes random
 * UUIDs. The decoders look characters up in reverse tables or hex_nibble() and fail on the first
 * one that does not belong. The sized variants have three outcomes: an error for malformed text,
 * std::nullopt for well-formed text of another size, and the bytes otherwise. They compare the
 * text's length with the longest possible encoding first, so an overlong text is checked but not
 * decoded.
 */
#include "common/codec.h"

#include <array>
#include <cmath>
#include <cstdio>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/fatal.h"

namespace tarnik {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase58Alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Maps a byte to its digit value, or to -1 when it is not in the alphabet. All 256 entries exist,
// so any byte can be an index once cast to unsigned; the largest value, 63, fits the signed 8-bit
// entry.
template <std::size_t N>
constexpr std::array<std::int8_t, 256> reverse_table(std::string_view alphabet) {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < N; ++i) table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kBase64Reverse = reverse_table<64>(kBase64Alphabet);
constexpr auto kBase58Reverse = reverse_table<58>(kBase58Alphabet);

// The character errors of a Base58 text, the first one found, without decoding.
Status base58_check(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        // Tested before the table, which would also refuse these bytes, so that they get their own
        // message and char_literal() sees ASCII only.
        if (c > 0x7f) {
            return fail("provided string contained non-ascii character starting at byte " + std::to_string(i));
        }
        if (kBase58Reverse[c] < 0) {
            return fail("provided string contained invalid character " + char_literal(text[i]) + " at byte " +
                        std::to_string(i));
        }
    }
    return {};
}

// Any number of trailing '=' is dropped, without checking that it fits the length. One inside the
// text stays and is later refused as an invalid character.
std::string_view strip_base64_padding(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    return text;
}

constexpr std::string_view kOddHex = "odd number of hex digits";
constexpr std::string_view kBadHexDigit = "invalid hex digit";

int hex_nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded value when it has `size` bytes; a value of another size is wiped (it may be a
// damaged secret) and answered with std::nullopt.
Result<std::optional<Bytes>> exactly(Result<Bytes> decoded, std::size_t size) {
    TARNIK_TRY(decoded);
    if (decoded->size() != size) {
        OPENSSL_cleanse(decoded->data(), decoded->size());
        return std::optional<Bytes>();
    }
    return std::optional<Bytes>(std::move(*decoded));
}

void append_escaped(std::string& out, char c, char quote) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        case '\n': out += "\\n"; return;
        case '\\': out += "\\\\"; return;
        case '\0': out += "\\0"; return;
        default: break;
    }
    // Only the quote in use is escaped: an apostrophe stays bare in string_literal() and gets a
    // backslash in char_literal().
    if (c == quote) {
        out += '\\';
        out += c;
        return;
    }
    if (u < 0x20 || u == 0x7f) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", u);
        out += buf;
        return;
    }
    out += c;
}

}  // namespace

std::string char_literal(char c) {
    std::string out = "'";
    append_escaped(out, c, '\'');
    out += '\'';
    return out;
}

std::string string_literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) append_escaped(out, c, '"');
    out += '"';
    return out;
}

std::string base64_encode(ByteView bytes) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The byte is placed at the top of a 24-bit group so the same shifts apply: 0x4d becomes
        // 0x4d0000, whose first two digits are 19 and 16, giving "TQ==".
        const std::uint32_t v = bytes[i] << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

Result<Bytes> base64_decode(std::string_view text) {
    text = strip_base64_padding(text);
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int count = 0;
    for (char c : text) {
        const int v = kBase64Reverse[static_cast<std::uint8_t>(c)];
        if (v < 0) return fail(std::string(kInvalidBase64Char));
        // Six bits enter per character, so four of them fill the 24 bits that are written out as
        // three bytes.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            count = 0;
        }
    }
    // A short final group keeps its whole bytes; leftover bits are dropped unchecked.
    switch (count) {
        case 1: out.push_back(static_cast<std::uint8_t>(acc << 2)); break;
        // Two characters hold 12 bits, of which the upper 8 count: "TQ" gives 19 * 64 + 16 = 1232,
        // and 1232 >> 4 is 0x4d. "TR" gives the same byte, so different texts can decode to equal
        // bytes.
        case 2: out.push_back(static_cast<std::uint8_t>(acc >> 4)); break;
        case 3:
            out.push_back(static_cast<std::uint8_t>(acc >> 10));
            out.push_back(static_cast<std::uint8_t>(acc >> 2));
            break;
        default: break;
    }
    return out;
}

// Both directions work on 32-bit limbs so that a 32-byte key costs a few hundred steps.
std::string base58_encode(ByteView bytes) {
    // Leading zero bytes do not change the number's value, so they are counted here and written as
    // one '1' each.
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
    constexpr std::uint32_t kLimb = 58u * 58u * 58u * 58u * 58u;  // five digits per limb
    std::vector<std::uint32_t> limbs;  // least significant first
    limbs.reserve(bytes.size() / 3 + 1);
    std::size_t i = zeros;
    while (i < bytes.size()) {
        // Feed up to three bytes at once: carry < 2^24 * 58^5 < 2^64.
        std::uint32_t chunk = 0;
        // Grows with the bytes really taken, so a last chunk of one or two bytes multiplies the
        // number by 256 or 65536 instead of 2^24.
        std::uint32_t scale = 1;
        for (int k = 0; k < 3 && i < bytes.size(); ++k, ++i) {
            chunk = (chunk << 8) | bytes[i];
            scale <<= 8;
        }
        std::uint64_t carry = chunk;
        for (auto& limb : limbs) {
            carry += static_cast<std::uint64_t>(limb) * scale;
            limb = static_cast<std::uint32_t>(carry % kLimb);
            carry /= kLimb;
        }
        while (carry > 0) {
            limbs.push_back(static_cast<std::uint32_t>(carry % kLimb));
            carry /= kLimb;
        }
    }
    std::string digits;  // least significant first
    digits.reserve(limbs.size() * 5);
    for (std::size_t l = 0; l < limbs.size(); ++l) {
        std::uint32_t v = limbs[l];
        for (int k = 0; k < 5; ++k) {
            // The top limb stops at its last nonzero digit, while lower limbs write all five,
            // since their zeros are places inside the number. For bytes 00 01 00 the limb is 256 =
            // 4 * 58 + 24, so the digits come out as "R5" and the result is "15R".
            if (l + 1 == limbs.size() && v == 0) break;
            digits += kBase58Alphabet[v % 58];
            v /= 58;
        }
    }
    std::string out(zeros, '1');
    out.append(digits.rbegin(), digits.rend());
    return out;
}

Result<Bytes> base58_decode(std::string_view text) {
    TARNIK_TRY(base58_check(text));
    std::size_t ones = 0;
    while (ones < text.size() && text[ones] == '1') ++ones;
    std::vector<std::uint32_t> limbs;  // base 2^32, least significant first
    // Five digits stay below 2^32, so a feed adds at most one limb and this reservation is enough
    // for the whole text.
    limbs.reserve(text.size() / 5 + 1);
    std::uint32_t chunk = 0;
    std::uint32_t scale = 1;
    // Multiplies the number so far by `scale` and adds `chunk`, then resets both for the next
    // group of digits.
    auto feed = [&] {
        std::uint64_t carry = chunk;
        for (auto& limb : limbs) {
            carry += static_cast<std::uint64_t>(limb) * scale;
            limb = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        if (carry > 0) limbs.push_back(static_cast<std::uint32_t>(carry));
        chunk = 0;
        scale = 1;
    };
    for (std::size_t i = ones; i < text.size(); ++i) {
        // Cannot be negative here, because base58_check() has already refused every character
        // outside the alphabet.
        const int v = kBase58Reverse[static_cast<std::uint8_t>(text[i])];
        // Up to five digits per step: 58^5 < 2^32.
        chunk = chunk * 58 + static_cast<std::uint32_t>(v);
        scale *= 58;
        if (scale == 58u * 58u * 58u * 58u * 58u) feed();
    }
    // A last group of one to four digits is still pending; a scale of 1 means that nothing is
    // left.
    if (scale > 1) feed();
    Bytes value;  // most significant first, without leading zeros
    for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto b = static_cast<std::uint8_t>(*it >> shift);
            // Skips the zero bytes at the top of the highest limb. For "15R" the limb is 256,
            // bytes 00 00 01 00, which leaves 01 00; the leading '1' then puts one zero byte in
            // front.
            if (value.empty() && b == 0) continue;
            value.push_back(b);
        }
    }
    Bytes out(ones, 0);
    out.insert(out.end(), value.begin(), value.end());
    // The decoded text may be a key, so the working copies are wiped; the returned bytes are the
    // caller's to wipe.
    OPENSSL_cleanse(value.data(), value.size());
    OPENSSL_cleanse(limbs.data(), limbs.size() * sizeof(std::uint32_t));
    return out;
}

std::string hex_encode(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

Result<Bytes> hex_decode(std::string_view text) {
    // The length is checked before the digits, so an odd text with bad characters reports the odd
    // length. Both letter cases are accepted, though hex_encode() writes lower case.
    if (text.size() % 2 != 0) return fail(std::string(kOddHex));
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_nibble(text[2 * i]);
        const int lo = hex_nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return fail(std::string(kBadHexDigit));
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

// The longest Base58 text that `size` bytes can need: for 32 bytes, 256 / 5.858 is about 43.7, so
// 44.
std::size_t base58_max_length(std::size_t size) {
    // Each digit carries log2(58) bits; 58^L never equals 256^n, so the ceiling is exact.
    return static_cast<std::size_t>(std::ceil(static_cast<long double>(size) * 8.0L / std::log2(58.0L)));
}

// Counts characters without padding: 32 bytes are ten full groups and two bytes over, 40 + 3 = 43.
std::size_t base64_max_length(std::size_t size) {
    // A final group of one or two bytes takes two or three characters.
    static constexpr std::size_t kTail[] = {0, 2, 3};
    return size / 3 * 4 + kTail[size % 3];
}

Result<std::optional<Bytes>> base58_decode_sized(std::string_view text, std::size_t size) {
    // A longer text decodes to more bytes: every leading "1" is a byte, and any other
    // max_length + 1 digits make a number of at least 256^size.
    if (text.size() > base58_max_length(size)) {
        // Keeps the outcome the same as a full decode: a bad character is still an error, not a
        // wrong size. The scan takes one pass, whereas decoding walks a growing list of limbs for
        // every five digits.
        TARNIK_TRY(base58_check(text));
        return std::optional<Bytes>();
    }
    // The length limit alone does not settle the size: 44 times '1' passes the limit for 32 bytes
    // but decodes to 44 zero bytes.
    return exactly(base58_decode(text), size);
}

Result<std::optional<Bytes>> base64_decode_sized(std::string_view text, std::size_t size) {
    // Padding is removed before the length is compared, so a padded 44-character text for 32 bytes
    // counts as 43.
    const std::string_view digits = strip_base64_padding(text);
    if (digits.size() > base64_max_length(size)) {
        for (char c : digits) {
            if (kBase64Reverse[static_cast<std::uint8_t>(c)] < 0) return fail(std::string(kInvalidBase64Char));
        }
        return std::optional<Bytes>();
    }
    return exactly(base64_decode(digits), size);
}

Result<std::optional<Bytes>> hex_decode_sized(std::string_view text, std::size_t size) {
    if (text.size() > 2 * size) {
        // The same checks in the same order as hex_decode(), so an overlong text gives the same
        // error as a short one would.
        if (text.size() % 2 != 0) return fail(std::string(kOddHex));
        for (char c : text) {
            if (hex_nibble(c) < 0) return fail(std::string(kBadHexDigit));
        }
        return std::optional<Bytes>();
    }
    return exactly(hex_decode(text), size);
}

std::string uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    // RAND_bytes() returns 1 on success alone; every other value is treated as failure.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) fatal_stop("the random source failed");
    // Sets the version, 4, in the upper half of byte 6 and the variant bits, 10, at the top of
    // byte 8: 0xff becomes 0x4f and 0xbf. The other 122 bits stay random.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    const std::string h = hex_encode(b);
    // Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12, giving 36 characters with the
    // dashes.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace tarnik
