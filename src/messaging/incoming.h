#pragma once
// The incoming peer-message handler: every message the server relays to this user, as the
// server-event dispatcher hands it over (a direct message in its envelope, a sticker, a
// contact request). It runs inline on the socket reader; only the automatic reply's sending
// runs as a task of its own.
#include <cstdint>
#include <string>
#include <string_view>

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

void handle_peer_message(App& app, const PeerMessage& message);

// The notification and "new-message" preview: at most 100 characters (Unicode scalar
// values), else the first 100 and "...".
std::string message_preview(std::string_view text);

}  // namespace tarnik
