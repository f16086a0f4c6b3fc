#pragma once
// The fake server's social services state: profiles, channels, the store, polls, pins,
// scheduled messages and support requests. Held by FakeState under its lock.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnik::fake {

struct SocialState {
    struct Profile {
        std::string nickname, avatar_url, status_text, last_seen = "2024-01-01T00:00:00Z";
        std::optional<std::string> custom_id;
        bool is_verified = false;
    };
    struct FakeChannel {
        std::string id, owner, name, description, avatar_url, created_at;
        bool is_verified = false;
        std::set<std::string> subscribers;
        std::vector<nlohmann::json> posts;  // oldest first, without channel_name
    };
    struct Poll {
        std::string id, chat_id, question, creator;
        std::vector<std::string> options;
        bool is_multiple = false, is_anonymous = false;
        std::map<std::string, std::vector<std::int64_t>> votes;  // voter -> indices
    };

    std::map<std::string, Profile> profiles;  // by public key
    std::map<std::string, FakeChannel> channels;
    std::vector<nlohmann::json> packs;  // the catalogue, without is_purchased
    std::vector<nlohmann::json> gifts;
    std::map<std::string, std::set<std::string>> purchased_packs;  // user -> pack ids
    std::map<std::string, std::vector<nlohmann::json>> received_gifts;  // user -> ServerUserGift
    std::map<std::string, Poll> polls;
    std::map<std::string, std::string> pins;  // chat id -> message id
    std::map<std::string, std::vector<nlohmann::json>> scheduled;  // chat id -> held messages
    std::map<std::string, std::vector<nlohmann::json>> support;  // user -> requests
    unsigned long counter = 0;

    SocialState();
    std::string next_id(const std::string& prefix) { return prefix + "-" + std::to_string(++counter); }
};

}  // namespace tarnik::fake
