#pragma once
// The fake server's organisation workspace: organisations with members and invitations,
// teams, channels with messages, reactions, threads and a pin, tasks, the calendar, shared
// files, meetings and each member's activity feed. Held by FakeState under its lock.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnik::fake {

struct OrgState {
    struct Org {
        std::string id, name, description, avatar_url, owner;
        nlohmann::json slug;
        std::map<std::string, std::string> members;  // public key -> role
    };
    struct Invite {
        std::string org_id, role;
    };
    struct Channel {
        std::string id, org_id, team_id, name, type;
        bool is_private = false;
        std::optional<std::string> pinned;  // message id
        std::string pinned_by;
    };
    struct Message {
        nlohmann::json value;  // without reactions
        std::map<std::string, std::set<std::string>> reactions;  // emoji -> users, in emoji order
        std::string thread_of;  // the parent's id for a thread reply
    };
    struct Meeting {
        std::string id, org_id, channel_id, created_by;
        std::vector<std::string> participants;
        bool ended = false;
    };

    std::map<std::string, Org> orgs;
    std::map<std::string, Invite> invites;  // by token
    std::map<std::string, nlohmann::json> teams;  // by id, each with org_id
    std::map<std::string, Channel> channels;
    std::vector<Message> messages;  // oldest first
    std::map<std::string, nlohmann::json> tasks;  // by id, each with channel_id
    std::map<std::string, nlohmann::json> events;  // calendar, by id, each with org_id
    std::vector<nlohmann::json> files;  // oldest first
    std::map<std::string, Meeting> meetings;
    std::map<std::string, std::vector<nlohmann::json>> activity;  // user -> entries, oldest first
    unsigned long counter = 0;

    std::string next_id(const std::string& prefix) { return prefix + "-" + std::to_string(++counter); }
};

}  // namespace tarnik::fake
