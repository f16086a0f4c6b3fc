#include <cstdint>

#include "common/codec.h"
#include "common/utf8.h"
#include "crypto/envelope.h"
#include "messaging/messaging_commands.h"

namespace tarnik {

std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
    // The character straddling the cut is left out.
    return std::string(text.substr(0, utf8_boundary_before(text, max_bytes)));
}

std::string own_preview(std::string_view text) { return "Вы: " + utf8_prefix(text, 80); }

std::string utf8_error(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (const std::size_t n = utf8_decode_at(s, i)) {
            i += n;
            continue;
        }
        // Not valid: the text names the sequence its lead byte announced, up to the byte that
        // broke it or whole when its value was refused (an overlong form, a surrogate, too large).
        const std::size_t len = utf8_sequence_length(static_cast<unsigned char>(s[i]));
        if (len == 0) return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        if (i + len > s.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        std::size_t k = 1;
        while (k < len && utf8_continuation(s[i + k])) ++k;
        return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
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

CommandResult done(const Status& s) {
    TARNIK_TRY(s);
    return OrderedJson();
}

Result<std::string> own_public_key(AppState& state) {
    auto profile = state.own_profile.lock();
    if (!*profile) return fail(std::string(kNoOwnIdentity));
    return (*profile)->public_key;
}

}  // namespace tarnik
