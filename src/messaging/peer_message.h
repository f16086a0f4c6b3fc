#pragma once
// A relayed peer message as the server-event dispatcher hands it to the incoming handler.
#include <string>

#include <nlohmann/json.hpp>

namespace tarnik {

struct PeerMessage {
    std::string type;         // "message", "sticker" or "contact_request"
    nlohmann::json payload;   // an object whose keys depend on `type`
};

}  // namespace tarnik
