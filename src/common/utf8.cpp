#include "common/utf8.h"

namespace tarnik {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One step of the decoder: either a whole valid character, or how far a broken one got.
struct Step {
    std::size_t length = 0;  // bytes of a valid character; 0 when the bytes at i are not one
    std::size_t broken = 0;  // when not valid: bytes of the longest start that could have been
    char32_t cp = 0;
};

// The one place that decides what valid UTF-8 is. The lead byte fixes the length; the
// allowed range of the second byte leaves out overlong forms (after 0xE0 and 0xF0),
// surrogates (after 0xED) and code points beyond U+10FFFF (after 0xF4); the lead bytes 0xC0,
// 0xC1 and 0xF5 and above can only start overlong or too large forms and are refused at once.
Step step_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t len = utf8_sequence_length(b0);
    if (len == 1) return {1, 0, b0};
    if (len == 0) return {0, 1, 0};
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    char32_t value = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return {0, k, 0};
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {0, k, 0};
        value = (value << 6) | (b & 0x3F);
    }
    return {len, 0, value};
}

}  // namespace

std::size_t utf8_sequence_length(unsigned char b) {
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

std::size_t utf8_decode_at(std::string_view s, std::size_t i, char32_t* cp) {
    const Step step = step_at(s, i);
    if (step.length && cp) *cp = step.cp;
    return step.length;
}

std::size_t utf8_broken_length(std::string_view s, std::size_t i) {
    const Step step = step_at(s, i);
    return step.length ? 0 : step.broken;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_decode_at(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_replace_invalid(std::string_view s, Utf8Repair how) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Step step = step_at(s, i);
        if (step.length) {
            out.append(s.substr(i, step.length));
            i += step.length;
        } else {
            out.append(kReplacement);
            i += how == Utf8Repair::each_sequence ? step.broken : 1;
        }
    }
    return out;
}

std::size_t utf8_boundary_before(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return s.size();
    while (pos > 0 && utf8_continuation(s[pos])) --pos;
    return pos;
}

std::string utf8_shorten(std::string text, std::size_t limit, std::string_view mark) {
    if (text.size() <= limit) return text;
    text.resize(utf8_boundary_before(text, limit));
    text.append(mark);
    return text;
}

bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8_decode_at(s, begin, &cp);
        if (n == 0 || !is_unicode_space(cp)) break;
        begin += n;
    }
    // Forwards to the end, so that a character is always read from its first byte.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_decode_at(s, i, &cp);
        if (n == 0) {
            end = ++i;  // not valid UTF-8: never trimmed
            continue;
        }
        if (!is_unicode_space(cp)) end = i + n;
        i += n;
    }
    return s.substr(begin, end - begin);
}

}  // namespace tarnik
