#pragma once
// Broadcast channels and their posts. The channel replies wrap these records in a "data"
// member, so they are read from a parsed value (read_server_record_value and the list form),
// not from the reply text.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "server/records/records.h"

namespace tarnik {

struct Channel {
    std::string id;
    std::string owner_pk;
    std::string owner_nickname;
    std::string name;
    std::string description;
    std::string avatar_url;
    std::int64_t subscriber_count = 0;
    bool is_verified = false;
    bool is_subscribed = false;
    bool is_owner = false;
    std::string created_at;  // the server's own text

    static const strict::RecordDesc& descriptor();
    static Channel from_normal(const strict::Json& normal);
    nlohmann::ordered_json to_json() const;
};

struct ChannelPost {
    std::string id;
    std::string channel_id;
    std::string channel_name;
    std::string author_pk;
    std::string content;
    std::string content_type;
    std::int64_t view_count = 0;
    std::string created_at;

    static const strict::RecordDesc& descriptor();
    static ChannelPost from_normal(const strict::Json& normal);
    nlohmann::ordered_json to_json() const;
};

}  // namespace tarnik
