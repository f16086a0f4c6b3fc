/*
 * Pins down the text codecs by exact inputs and outputs: Base64, Base58, hex, UUIDs and single
 * UTF-8 characters. Plain decoders give bytes or an error text. Sized decoders add a third answer,
 * an empty optional, for text that is well formed but decodes to another length, and are compared
 * with the plain ones. Tables of literals cover the edges, and encode-then-decode loops cover a
 * range of lengths.
 */
#include "common/codec.h"
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnik {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, DecoderToleratesMissingPaddingAndLoneFinalCharacter) {
    struct Case {
        std::string_view text;
        Bytes expected;
    };
    // Bits left over after the last whole byte are dropped. "QUI" gives 16, 20 and 8, that is
    // 010000 010100 001000: the first sixteen bits are 0x41 0x42, "AB", and the last two go.
    // Surplus padding is accepted too, even with no digits before it.
    const Case cases[] = {
        {"QUJD", bytes_of("ABC")},  {"QUI=", bytes_of("AB")}, {"QUI", bytes_of("AB")},
        {"QQ==", bytes_of("A")},    {"QQ", bytes_of("A")},    {"", {}},
        {"====", {}},               {"QUJD===", bytes_of("ABC")},
        {"Q", Bytes{0x40}},  // one character: its six bits shifted left by two
        {"QUJDRA", bytes_of("ABCD")},
        {"+/+/", Bytes{0xfb, 0xff, 0xbf}},
    };
    for (const auto& c : cases) {
        auto got = base64_decode(c.text);
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

TEST(Base64, DecoderRefusesCharactersOutsideTheAlphabet) {
    // Padding counts as a bad character as soon as a digit follows it, as in "Q=UJ". The '-' and
    // '_' of the URL-safe alphabet, spaces and line ends are refused as well.
    for (std::string_view text : {"QU JD", "Q=UJ", "QUJD\n", "QUJ-", "QUJ_", "\xc3\xa9QUJ", "=QUJ"}) {
        auto got = base64_decode(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error(), "Invalid base64 char");
    }
}

TEST(Base64, EncoderPadsAndRoundTrips) {
    EXPECT_EQ(base64_encode(Bytes{}), "");
    EXPECT_EQ(base64_encode(bytes_of("A")), "QQ==");
    EXPECT_EQ(base64_encode(bytes_of("AB")), "QUI=");
    EXPECT_EQ(base64_encode(bytes_of("ABC")), "QUJD");
    EXPECT_EQ(base64_encode(Bytes{0xfb, 0xff, 0xbf}), "+/+/");
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    // Steps of 37 leave remainders 0, 1 and 2 by three in turn (0, 37, 74, 111 and so on to 222),
    // so whole groups and both padded endings are tried.
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        Bytes part(all.begin(), all.begin() + n);
        EXPECT_EQ(*base64_decode(base64_encode(part)), part);
    }
}

TEST(Base58, KnownTextsAndLeadingZeros) {
    struct Case {
        Bytes bytes;
        std::string_view text;
    };
    // Each leading zero byte becomes one '1', since the number itself can't show it: {0, 0, 1} is
    // "11" for the zeros and then '2', the digit of value one.
    const Case cases[] = {
        {{}, ""},
        {{0}, "1"},
        {{0, 0, 1}, "112"},
        {bytes_of("Hello World!"), "2NEpo7TZRRrLZSi2U"},
        {{0x00, 0x00, 0x28, 0x7f, 0xb4, 0xcd}, "11233QC4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base58_encode(c.bytes), c.text);
        auto back = base58_decode(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, c.bytes);
    }
}

TEST(Base58, RoundTripsEveryLengthWithLeadingZeros) {
    std::uint32_t x = 12345;
    for (std::size_t n = 0; n <= 70; ++n) {
        for (std::size_t zeros = 0; zeros <= 2 && zeros <= n; ++zeros) {
            Bytes b(n);
            for (std::size_t i = zeros; i < n; ++i) b[i] = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
            // A zero here would count as one more leading zero and upset the expected run of '1's.
            if (zeros < n && b[zeros] == 0) b[zeros] = 1;
            const std::string text = base58_encode(b);
            // The number's first digit is not '1', so the run of '1's ends exactly at index zeros:
            // two leading zero bytes put the first other character at index 2. All-zero or empty
            // input has no other character, hence npos.
            EXPECT_EQ(text.find_first_not_of('1'), text.empty() || zeros == n ? std::string::npos : zeros);
            EXPECT_EQ(*base58_decode(text), b) << n;
        }
    }
    EXPECT_EQ(base58_encode(Bytes(32, 0xff)), "JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG");
}

TEST(Base58, ErrorTextsNameTheCharacterAndByte) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Positions are byte offsets from zero. Newline, quote, zero and 0x7f appear escaped in the
    // message. The zero-byte row gives its length because a string_view made from a bare literal
    // would stop at the zero.
    const Case cases[] = {
        {" 2NEpo", "provided string contained invalid character ' ' at byte 0"},
        {"2NEpo ", "provided string contained invalid character ' ' at byte 5"},
        {"abc0", "provided string contained invalid character '0' at byte 3"},
        {"O", "provided string contained invalid character 'O' at byte 0"},
        {"1l", "provided string contained invalid character 'l' at byte 1"},
        {"ab\ncd", "provided string contained invalid character '\\n' at byte 2"},
        {"a'", "provided string contained invalid character '\\'' at byte 1"},
        {std::string_view("a\0", 2), "provided string contained invalid character '\\0' at byte 1"},
        {"a\x7f", "provided string contained invalid character '\\u{7f}' at byte 1"},
        {"ab\xc3\xa9", "provided string contained non-ascii character starting at byte 2"},
    };
    for (const auto& c : cases) {
        auto got = base58_decode(c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST(Hex, RoundTripAndRefusals) {
    EXPECT_EQ(hex_encode(Bytes{0x00, 0xab, 0xff}), "00abff");
    EXPECT_EQ(*hex_decode("00ABff"), (Bytes{0x00, 0xab, 0xff}));
    EXPECT_FALSE(hex_decode("abc"));
    EXPECT_FALSE(hex_decode("zz"));
}

// The sized decoders answer exactly what the plain decoder and a size check answer, for every
// length around the longest valid text, with and without leading zeros.
TEST(SizedDecoders, AgreeWithThePlainDecodersAroundTheLongestText) {
    // The Base58 maximum for 32 bytes is reached by 0xff throughout, as the encode below shows.
    // Base64 lengths leave out padding: 64 bytes are 512 bits, which need 86 characters of six
    // bits.
    EXPECT_EQ(base58_max_length(32), 44u);
    EXPECT_EQ(base58_max_length(64), 88u);
    EXPECT_EQ(base64_max_length(12), 16u);
    EXPECT_EQ(base64_max_length(32), 43u);
    EXPECT_EQ(base64_max_length(64), 86u);
    EXPECT_EQ(base58_encode(Bytes(32, 0xff)).size(), base58_max_length(32));
    // States the contract between the two decoders: the same error if the plain one fails, an
    // empty optional if the byte count differs from size, and otherwise the same bytes.
    auto same = [](const Result<Bytes>& plain, const Result<std::optional<Bytes>>& sized, std::size_t size) {
        if (!plain) return !sized && sized.error() == plain.error();
        if (!sized) return false;
        if (plain->size() != size) return !sized->has_value();
        return sized->has_value() && **sized == *plain;
    };
    for (std::size_t size : {12u, 32u, 64u}) {
        // 'z' is the highest digit, '2' has the value one and '1' is zero, so texts of equal
        // length run from large values down to all zeros. An all-'1' text decodes to one byte for
        // each character and fits only at n == size.
        for (char digit : {'z', '2', '1'}) {
            for (std::size_t ones : {0u, 1u, 5u}) {
                for (std::size_t n = 0; n <= base58_max_length(size) + 3; ++n) {
                    std::string text(std::min(ones, n), '1');
                    text.append(n - text.size(), digit);
                    EXPECT_TRUE(same(base58_decode(text), base58_decode_sized(text, size), size)) << text;
                }
            }
        }
        for (std::string_view pad : {"", "=", "=="}) {
            for (std::size_t n = 0; n <= base64_max_length(size) + 5; ++n) {
                const std::string text = std::string(n, '/') + std::string(pad);
                EXPECT_TRUE(same(base64_decode(text), base64_decode_sized(text, size), size)) << text;
            }
        }
        for (std::size_t n = 0; n <= 2 * size + 3; ++n) {
            const std::string text(n, 'f');
            EXPECT_TRUE(same(hex_decode(text), hex_decode_sized(text, size), size)) << text;
        }
    }
}

// A megabyte of text is answered at once, with the plain decoder's own error for a bad
// character wherever it stands (a whole Base58 decode of it would take minutes).
TEST(SizedDecoders, RefuseOverlongTextsWithoutDecodingThem) {
    constexpr std::size_t kLong = 1024 * 1024;
    const std::string digits(kLong, 'z');
    struct Case {
        const char* name;
        Result<std::optional<Bytes>> got;
        std::string error;  // empty: too long, answered std::nullopt
    };
    // The decoders run while this table is built, before the first check. The hex rows keep the
    // two errors apart: kLong + 1 digits is odd, while kLong - 1 zeros and a 'g' is an even count
    // with a bad digit.
    const Case cases[] = {
        {"base58 digits", base58_decode_sized(digits, 32), ""},
        {"base58 zeros", base58_decode_sized(std::string(kLong, '1'), 32), ""},
        {"base58 bad last", base58_decode_sized(digits + "0", 32),
         "provided string contained invalid character '0' at byte " + std::to_string(kLong)},
        {"base58 bad first", base58_decode_sized("l" + digits, 32),
         "provided string contained invalid character 'l' at byte 0"},
        {"base58 non-ascii", base58_decode_sized(digits + "\xc3\xa9", 32),
         "provided string contained non-ascii character starting at byte " + std::to_string(kLong)},
        {"base64 digits", base64_decode_sized(std::string(kLong, 'A'), 64), ""},
        {"base64 padding only", base64_decode_sized(std::string(kLong, '='), 64), ""},
        {"base64 bad last", base64_decode_sized(std::string(kLong, 'A') + "-", 64), "Invalid base64 char"},
        {"hex digits", hex_decode_sized(std::string(kLong, '0'), 32), ""},
        {"hex odd", hex_decode_sized(std::string(kLong + 1, '0'), 32), "odd number of hex digits"},
        {"hex bad digit", hex_decode_sized(std::string(kLong - 1, '0') + "g", 32), "invalid hex digit"},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            ASSERT_TRUE(c.got) << c.name << ": " << c.got.error();
            EXPECT_FALSE(c.got->has_value()) << c.name;
        } else {
            ASSERT_FALSE(c.got) << c.name;
            EXPECT_EQ(c.got.error(), c.error) << c.name;
        }
    }
}

TEST(Uuid, VersionFourForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[13], '-');
        EXPECT_EQ(id[14], '4');
        // The variant digit has 10 as its top two bits, which leaves 8, 9, a or b.
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);
        for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Utf8, DecodesOneCharacterOrRefusesIt) {
    struct Case {
        std::string_view text;
        std::size_t length;
        char32_t cp;
    };
    const Case cases[] = {
        {"a", 1, U'a'},
        {"\xD0\xAF", 2, U'Я'},
        {"\xE2\x80\xAE", 3, 0x202E},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xC0\xAF", 0, 0},              // overlong "/"
        {"\xE0\x80\xAF", 0, 0},          // overlong again
        {"\xED\xA0\x80", 0, 0},          // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},      // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", 0, 0},  // five-byte form
        {"\x80", 0, 0},                  // stray continuation
        {"\xE2\x80", 0, 0},              // cut short
        {"\xE2\x41\x41", 0, 0},          // not continued
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(utf8_decode_at(c.text, 0, &cp), c.length) << testing::PrintToString(c.text);
        // Length 0 means refused, and then cp is not looked at. For D0 AF the value is 0x10 << 6 |
        // 0x2F = 0x42F.
        if (c.length) {
            EXPECT_EQ(cp, c.cp);
        }
    }
    // The offset skips the 'x', and the code point pointer may be left out.
    EXPECT_EQ(utf8_decode_at("x\xD0\xAF", 1), 2u);
}

TEST(Utf8, TextIsValidWhenEveryCharacterIs) {
    EXPECT_TRUE(valid_utf8(""));
    EXPECT_TRUE(valid_utf8("a\xD0\xAF\xF0\x9F\x98\x80"));
    EXPECT_FALSE(valid_utf8("a\xD0\xAF\xE2\x80"));  // the last character cut short
}

}  // namespace
}  // namespace tarnik
