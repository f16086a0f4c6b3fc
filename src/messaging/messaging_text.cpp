#include <cstdint>

#include "common/codec.h"
#include "crypto/envelope.h"
#include "messaging/messaging_commands.h"

namespace tarnik {

std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t cut = max_bytes;
    // Step back over continuation bytes so that the character straddling the cut is left out.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

std::string own_preview(std::string_view text) { return "Вы: " + utf8_prefix(text, 80); }

namespace {

// One code point at `pos` (well-formed input assumed; a stray byte counts as itself).
std::uint32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[pos]);
    std::uint32_t cp = b;
    len = 1;
    if (b >= 0xF0) {
        len = 4;
        cp = b & 0x07;
    } else if (b >= 0xE0) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xC0) {
        len = 2;
        cp = b & 0x1F;
    }
    if (pos + len > s.size()) {
        len = 1;
        return b;
    }
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    return cp;
}

bool is_unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        if (!is_unicode_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        if (!is_unicode_space(decode_at(text, start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string utf8_error(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, min = 0x10000;
        } else {
            return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        }
        if (i + len > s.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        std::uint32_t cp = b & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) {
                return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i);
        }
        i += len;
    }
    return {};
}

Status check_recipient_key(std::string_view public_key) {
    auto bytes = base58_decode_sized(public_key, 32);
    if (!bytes) return fail("Invalid recipient key: " + bytes.error());
    if (!*bytes) return fail(std::string(kKeyLengthMismatch));
    return {};
}

void register_messaging_commands(CommandTable& table) {
    register_send_commands(table);
    register_contact_commands(table);
    register_chat_commands(table);
    register_group_commands(table);
}

}  // namespace tarnik
