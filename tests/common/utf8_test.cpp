// The one UTF-8 rule and the ways the program applies it: judging, repairing, cutting and
// trimming text.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarnik {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// Each row: the bytes, whether they are valid text, and how each repair rewrites them.
TEST(Utf8Rule, JudgesAndRepairsEveryKindOfSequenceTheSameWay) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string each_byte;
        std::string each_sequence;
    };
    const std::string F = kFffd;
    const Case cases[] = {
        {"empty", "", true, "", ""},
        {"ASCII with a zero byte", std::string("a\0b", 3), true, std::string("a\0b", 3), std::string("a\0b", 3)},
        {"two bytes", "\xD0\xAF", true, "\xD0\xAF", "\xD0\xAF"},
        {"three bytes", "\xE2\x82\xAC", true, "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"smallest of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", true,
         "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"},
        {"largest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", true, "\xED\x9F\xBF\xEE\x80\x80",
         "\xED\x9F\xBF\xEE\x80\x80"},
        {"overlong two bytes", "\xC0\xAF", false, F + F, F + F},
        {"overlong C1", "\xC1\xBF", false, F + F, F + F},
        {"overlong three bytes", "\xE0\x80\xAF", false, F + F + F, F + F + F},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, F + F + F + F, F + F + F + F},
        {"surrogate", "\xED\xA0\x80", false, F + F + F, F + F + F},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, F + F + F + F, F + F + F + F},
        {"F5 lead", "\xF5\x80\x80\x80", false, F + F + F + F, F + F + F + F},
        {"five-byte form", "\xF8\x88\x80\x80\x80", false, F + F + F + F + F, F + F + F + F + F},
        {"stray continuation", "a\x80" "b", false, "a" + F + "b", "a" + F + "b"},
        {"FF byte", "a\xFF" "b", false, "a" + F + "b", "a" + F + "b"},
        {"three bytes cut short at the end", "\xE2\x82", false, F + F, F},
        {"four bytes cut short at the end", "\xF0\x9F\x98", false, F + F + F, F},
        {"cut short before ASCII", "\xE2\x82x", false, F + F + "x", F + "x"},
        {"cut short before a lead byte", "\xF0\x9F\xD0\xAF", false, F + F + "\xD0\xAF", F + "\xD0\xAF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(utf8_replace_invalid(c.bytes, Utf8Repair::each_byte), c.each_byte);
        EXPECT_EQ(utf8_replace_invalid(c.bytes, Utf8Repair::each_sequence), c.each_sequence);
        // Repaired text is always valid, and valid text is left alone.
        EXPECT_TRUE(valid_utf8(utf8_replace_invalid(c.bytes, Utf8Repair::each_byte)));
        EXPECT_TRUE(valid_utf8(utf8_replace_invalid(c.bytes, Utf8Repair::each_sequence)));
    }
}

// The decoder against the definition by value (a code point in range, in its shortest form,
// not a surrogate), for every lead byte with every second byte and a spread of later bytes.
TEST(Utf8Rule, AgreesWithTheDefinitionByValue) {
    auto by_value = [](const std::string& s, char32_t& cp) -> std::size_t {
        const auto b0 = static_cast<unsigned char>(s[0]);
        std::size_t len = 0;
        if (b0 < 0x80) {
            cp = b0;
            return 1;
        }
        if ((b0 & 0xE0) == 0xC0) len = 2;
        else if ((b0 & 0xF0) == 0xE0) len = 3;
        else if ((b0 & 0xF8) == 0xF0) len = 4;
        else return 0;
        if (s.size() < len) return 0;
        char32_t v = b0 & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[k]);
            if ((b & 0xC0) != 0x80) return 0;
            v = (v << 6) | (b & 0x3F);
        }
        const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
        cp = v;
        return len;
    };
    const unsigned char later[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
    std::size_t mismatches = 0;
    auto check = [&](const std::string& s) {
        char32_t want = 0, got = 0;
        const std::size_t want_len = by_value(s, want);
        const std::size_t got_len = utf8_decode_at(s, 0, &got);
        if (got_len != want_len || (got_len && got != want)) {
            ++mismatches;
            if (mismatches <= 10) ADD_FAILURE() << testing::PrintToString(s);
        }
        // A broken sequence is never longer than what its lead byte announced.
        if (!got_len) {
            const std::size_t broken = utf8_broken_length(s, 0);
            const auto announced = std::max<std::size_t>(1, utf8_sequence_length(static_cast<unsigned char>(s[0])));
            if (broken < 1 || broken > announced || broken > s.size()) ++mismatches;
        }
    };
    for (int b0 = 0; b0 < 256; ++b0) {
        check(std::string(1, static_cast<char>(b0)));
        for (int b1 = 0; b1 < 256; ++b1) {
            const std::string two{static_cast<char>(b0), static_cast<char>(b1)};
            check(two);
            if (b0 < 0xC0) continue;  // no longer sequence starts below 0xC0
            for (unsigned char b2 : later) {
                check(two + static_cast<char>(b2));
                for (unsigned char b3 : later) check(two + static_cast<char>(b2) + static_cast<char>(b3));
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Utf8Rule, BrokenLengthStopsAtTheFirstByteThatCannotFollow) {
    EXPECT_EQ(utf8_broken_length("\xE2\x82x", 0), 2u);
    EXPECT_EQ(utf8_broken_length("\xF0\x9F\x98", 0), 3u);
    EXPECT_EQ(utf8_broken_length("\xC0\xAF", 0), 1u);      // C0 starts nothing valid
    EXPECT_EQ(utf8_broken_length("\xED\xA0\x80", 0), 1u);  // a surrogate fails at its second byte
    EXPECT_EQ(utf8_broken_length("\xE0\x9F\xBF", 0), 1u);  // so does an overlong form
    EXPECT_EQ(utf8_broken_length("\x80", 0), 1u);
    EXPECT_EQ(utf8_broken_length("\xD0\xAF", 0), 0u);  // valid: nothing broken
}

TEST(Utf8Text, CutsOnlyBetweenCharacters) {
    const std::string s = "a\xD0\xAF\xF0\x9F\x98\x80z";  // a, Я (2 bytes), 😀 (4 bytes), z
    EXPECT_EQ(utf8_boundary_before(s, 0), 0u);
    EXPECT_EQ(utf8_boundary_before(s, 1), 1u);
    EXPECT_EQ(utf8_boundary_before(s, 2), 1u);
    EXPECT_EQ(utf8_boundary_before(s, 3), 3u);
    EXPECT_EQ(utf8_boundary_before(s, 5), 3u);
    EXPECT_EQ(utf8_boundary_before(s, 6), 3u);
    EXPECT_EQ(utf8_boundary_before(s, 7), 7u);
    EXPECT_EQ(utf8_boundary_before(s, 8), s.size());
    EXPECT_EQ(utf8_boundary_before(s, 100), s.size());

    EXPECT_EQ(utf8_shorten(s, s.size(), "…"), s);
    EXPECT_EQ(utf8_shorten(s, 6, "…"), "a\xD0\xAF…");
    EXPECT_EQ(utf8_shorten(s, 2, "..."), "a...");
    EXPECT_EQ(utf8_shorten("\xF0\x9F\x98\x80", 3, "+"), "+");
}

TEST(Utf8Text, TrimsUnicodeWhiteSpaceButNeverBrokenBytes) {
    EXPECT_EQ(trim_unicode_space("\t\u2003 да \u3000\n"), "да");
    EXPECT_EQ(trim_unicode_space("   "), "");
    EXPECT_EQ(trim_unicode_space(""), "");
    EXPECT_EQ(trim_unicode_space("\u00A0x\u00A0y\u205F"), "x\u00A0y");
    EXPECT_EQ(trim_unicode_space("\u200Bx"), "\u200Bx");  // a zero-width space is not white space
    // An overlong form of a space, or a lead byte before a space, is not white space.
    EXPECT_EQ(trim_unicode_space("\xC0\xA0x"), "\xC0\xA0x");
    EXPECT_EQ(trim_unicode_space("x\xC2 "), "x\xC2");
    EXPECT_EQ(trim_unicode_space(" \xFF "), "\xFF");
}

}  // namespace
}  // namespace tarnik
