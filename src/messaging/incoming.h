#pragma once
// The incoming peer-message handler: every message the server relays to this user, as the
// server-event dispatcher hands it over (a direct message in its envelope, a sticker, a
// contact request). A direct message is opened first (open_direct_message, which needs no
// program state and may run on any thread), then stored and announced (store_direct_messages,
// which takes many at once: one commit for all of them). Only the automatic reply's sending
// runs as a task of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/envelope.h"
#include "crypto/identity_types.h"
#include "messaging/peer_message.h"

namespace tarnik {

class App;

inline constexpr const char* kNewMessageEvent = "new-message";
inline constexpr const char* kContactRequestEvent = "contact-request";
inline constexpr std::string_view kUnreadableMessageText = "[сообщение]";
inline constexpr std::string_view kUnknownSenderName = "Неизвестный";
inline constexpr std::string_view kStickerPreview = "[Стикер]";
inline constexpr std::string_view kDefaultFileName = "файл";
inline constexpr std::string_view kOwnPreviewPrefix = "Вы: ";
// One automatic reply per sender in this many seconds at most.
inline constexpr std::int64_t kAutoReplyIntervalSeconds = 600;
inline constexpr std::size_t kPreviewCharacters = 100;

void handle_peer_message(App& app, PeerMessage message);

// A direct message whose envelope verified and was opened (or could not be opened: then its
// text is kUnreadableMessageText), ready to be stored.
struct ReadyMessage {
    EncryptedMessage envelope;
    std::string content_type;
    std::string display;
};

// Verifies and opens an envelope for `own` (null: no identity loaded). Nothing for the user's
// own messages coming back, or for an envelope that does not verify.
std::optional<ReadyMessage> open_direct_message(const IdentityKeyPair* own, std::string_view own_public_key,
                                                EncryptedMessage envelope);

// Stores the messages in their order in one transaction, then announces each stored one in
// that order ("new-message", the automatic reply, a notification per sender) and the unread
// badge once. Messages from blocked senders are left out. When the joint commit fails, each
// message is tried alone, so one that cannot be stored never costs the others.
void store_direct_messages(App& app, std::vector<ReadyMessage> messages);

// The notification and "new-message" preview: at most 100 characters (Unicode scalar
// values), else the first 100 and "...".
std::string message_preview(std::string_view text);

}  // namespace tarnik
