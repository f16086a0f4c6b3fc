#pragma once
// The local messaging commands: sending, contacts, chats and groups. Each family registers
// itself; register_messaging_commands adds them all.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/command_table.h"
#include "common/utf8.h"

namespace tarnik {

inline constexpr std::string_view kContactNotAuthorized =
    "Контакт не авторизован. Сначала отправьте запрос и дождитесь принятия.";
inline constexpr std::string_view kNoKeypair = "No keypair";
inline constexpr std::string_view kNoOwnIdentity = "No identity";
inline constexpr std::string_view kMessageNotFound = "Message not found";
inline constexpr std::string_view kNotYourMessage = "Not your message";
inline constexpr std::string_view kGroupChatNotFound = "Group chat not found";
inline constexpr std::string_view kNotGroupAdmin = "Not group admin";
// Files travel inside one envelope, held whole in memory and in two rows (message and
// outbox), and then in one request body: keep them well below the server's body limit.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
inline constexpr std::string_view kFileTooLarge = "Файл слишком большой: не более 16 МБ";

inline constexpr const char* kMessageSentEvent = "message-sent";
inline constexpr const char* kMessageEditedEvent = "message-edited";
inline constexpr const char* kMessageDeletedEvent = "message-deleted";
inline constexpr const char* kReactionUpdateEvent = "reaction-update";
inline constexpr const char* kGroupLeftEvent = "group-left";
inline constexpr const char* kGroupDissolvedEvent = "group-dissolved";

inline constexpr std::int64_t kDefaultSearchLimit = 60;

// The longest beginning of `text` of at most `max_bytes` that ends on a character boundary.
std::string utf8_prefix(std::string_view text, std::size_t max_bytes);
// "Вы: " and the first 80 bytes of the text, cut back to a character boundary.
std::string own_preview(std::string_view text);
// Empty when `bytes` is well-formed UTF-8, else the decoder's error text.
std::string utf8_error(std::string_view bytes);
// The Base58 32-byte key check of the envelope, for roads that carry no envelope.
Status check_recipient_key(std::string_view public_key);

// What the command bodies share: rows as a JSON array, a status as a command's answer (null
// on success), and the own public key (kNoOwnIdentity when no identity is loaded).
OrderedJson list_json(const auto& rows) {
    OrderedJson out = OrderedJson::array();
    for (const auto& row : rows) out.push_back(to_json(row));
    return out;
}
CommandResult done(const Status& s);
Result<std::string> own_public_key(AppState& state);

void register_send_commands(CommandTable& table);     // send_commands.cpp
void register_contact_commands(CommandTable& table);  // contact_commands.cpp
void register_chat_commands(CommandTable& table);     // chat_commands.cpp
void register_group_commands(CommandTable& table);    // group_commands.cpp
void register_messaging_commands(CommandTable& table);

}  // namespace tarnik
