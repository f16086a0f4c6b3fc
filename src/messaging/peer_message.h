#pragma once
// A relayed peer message as the server-event dispatcher hands it to the incoming handler:
// read once from its frame into the value of its kind, which the handler stores and
// announces as it is.
#include <optional>
#include <string>
#include <variant>

#include "crypto/envelope.h"

namespace tarnik {

// A direct message: its envelope as it came, not yet verified or opened.
struct DirectMessage {
    EncryptedMessage envelope;
};

struct StickerMessage {
    std::string sender_pk;
    std::optional<std::string> sticker_id;  // none when the frame has no text under it
    std::string sticker_url;
};

struct ContactRequestMessage {
    std::string sender_pk;
    std::string nickname;
};

// The peer accepted a request this user sent.
struct ContactAcceptMessage {
    std::string from_pk;
    std::string nickname;
};

using PeerMessage = std::variant<DirectMessage, StickerMessage, ContactRequestMessage, ContactAcceptMessage>;

}  // namespace tarnik
