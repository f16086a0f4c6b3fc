#pragma once
// People as the server knows them: a user profile from search or look-up, and a contact
// request the server holds for the user. Kept apart from the local contact rows; nothing here
// converts one into the other.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/records/records.h"

namespace tarnik {

struct ServerUser {
    std::string public_key;  // Base58, not decoded
    std::string nickname;
    std::string avatar_url;  // as the server gives it, may be empty
    std::string status_text;
    std::optional<std::string> custom_id;
    bool is_verified = false;  // the server's mark on the account, not a key comparison
    bool is_online = false;
    std::string last_seen;  // the server's own text, never parsed

    static const strict::RecordDesc& descriptor();
    static ServerUser from_normal(const strict::Json& normal);
    nlohmann::ordered_json to_json() const;
};

struct ServerContactRequest {
    std::string from_pk;
    std::string nickname;
    std::string avatar_url;
    std::optional<std::string> message;

    static const strict::RecordDesc& descriptor();
    static ServerContactRequest from_normal(const strict::Json& normal);
    nlohmann::ordered_json to_json() const;
};

}  // namespace tarnik
