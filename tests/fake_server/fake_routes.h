#pragma once
// The fake server's state and routes, free of any network code: the network layer hands each
// request here and carries out the reply and the frames to deliver.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fake_account_routes.h"
#include "fake_org.h"
#include "fake_server.h"
#include "fake_social.h"

namespace tarnik::fake {

struct Delivery {
    std::string public_key;  // every socket of this user gets the frame
    std::string text;
    // A state of the moment (presence): never held for a user who is offline.
    bool transient = false;
};

struct Routed {
    Reply reply;
    std::vector<Delivery> deliveries;
};

class FakeState {
public:
    // Records the request, then answers it from a script or from the routes.
    Routed handle(const Request& request);
    // A socket upgrade: the user's public key when the token is good, else the refusal.
    std::variant<std::string, Reply> accept_socket(const Request& request);
    void record_frame(const std::string& public_key, std::string text);

    void script(std::string method, std::string path, Reply reply);
    void set_hostile(Hostile kind, std::string path_prefix);
    std::vector<Request> requests() const;
    void clear_requests();
    std::string login(const std::string& public_key);
    void set_nickname(const std::string& public_key, const std::string& nickname);
    std::optional<std::string> chat_between(const std::string& a, const std::string& b) const;
    void forget_chat(const std::string& chat_id);
    void set_next_chat_id(std::string id);
    std::vector<FakeServer::ContactRequestRecord> contact_requests() const;
    std::vector<FakeServer::GroupRecord> groups() const;
    std::vector<ReceivedFrame> received_frames() const;
    void add_email_account(FakeServer::EmailAccount account);
    std::string totp_code(const std::string& public_key) const;
    bool totp_enabled(const std::string& public_key) const;
    std::vector<std::string> sessions_of(const std::string& public_key) const;
    // Social services: seeding and inspection for tests.
    void set_profile(const std::string& public_key, const nlohmann::json& fields);
    std::optional<std::string> pinned(const std::string& chat_id) const;
    std::string add_scheduled(const std::string& chat_id, const std::string& content);
    // Frames a socket sent that the server passes on (typing notices to the chat's other member,
    // call signalling to the user named by to_pk).
    std::vector<Delivery> relay_frame(const std::string& public_key, const std::string& text);

    // Presence, when turned on: the users related to a user (a direct chat or an accepted
    // contact request between them) hear {"type":"presence","payload":{"user_pk","status"}}
    // with "online" when the user's first socket opens and "offline" when the last one closes;
    // the user, on coming online, hears the same of each related user online. Two users who
    // become related while both are online hear of each other. `online` tells whether a user
    // has a socket open; it is called with this state's lock held.
    void set_presence(bool on, std::function<bool(const std::string&)> online);
    std::vector<Delivery> presence_changed(const std::string& user, bool online);

private:
    struct Chat {
        std::string id;
        std::set<std::string> members;
    };

    std::set<std::string> related_users(const std::string& user) const;
    Delivery presence_frame(const std::string& to, const std::string& about, bool online) const;
    // Two users just related: each online one hears that the other is online.
    void tell_each_other(const std::string& a, const std::string& b, std::vector<Delivery>& out) const;

    std::optional<Reply> take_script(const Request& request);
    Hostile hostile_ = Hostile::none;
    std::string hostile_prefix_;
    Routed route(const Request& request);
    std::optional<std::string> user_of(const Request& request) const;
    std::string new_token_for(const std::string& public_key);

    Routed auth_challenge(const Request& request);
    Routed auth_verify(const Request& request);
    Routed create_direct_chat(const std::string& user, const Request& request);
    Routed post_message(const std::string& user, const std::string& chat_id, const Request& request);
    Routed add_contact(const std::string& user, const Request& request);
    Routed create_group(const std::string& user, const Request& request);
    // The social services' routes (fake_routes_social.cpp); none when no route matches.
    std::optional<Routed> route_social(const std::string& user, const Request& request);
    SocialState::Profile& profile_of(const std::string& public_key);
    nlohmann::json user_json(const std::string& public_key);
    nlohmann::json channel_json(const SocialState::FakeChannel& channel, const std::string& viewer) const;
    nlohmann::json poll_json(const SocialState::Poll& poll, const std::string& viewer) const;
    std::vector<std::string> chat_members_except(const std::string& chat_id, const std::string& user) const;
    // The organisation workspace's routes and socket frames (fake_routes_org.cpp).
    std::optional<Routed> route_org(const std::string& user, const Request& request);
    std::vector<Delivery> relay_org_frame(const std::string& public_key, const nlohmann::json& frame);

    mutable std::mutex mu_;
    std::vector<Request> requests_;
    std::map<std::pair<std::string, std::string>, std::deque<Reply>> scripts_;
    std::map<std::string, std::string> challenges_;  // public key -> pending challenge text
    std::map<std::string, std::string> tokens_;      // token -> public key
    std::map<std::string, std::string> nicknames_;
    std::map<std::string, Chat> chats_;  // by id
    std::string next_chat_id_;
    std::vector<FakeServer::ContactRequestRecord> contact_requests_;
    std::vector<FakeServer::GroupRecord> groups_;
    std::vector<ReceivedFrame> frames_;
    AccountRoutes accounts_;  // shares tokens_ as its session table
    unsigned long counter_ = 0;
    SocialState social_;
    bool presence_ = false;
    std::function<bool(const std::string&)> online_;
    OrgState org_;
};

std::string percent_decode(const std::string& text);

}  // namespace tarnik::fake
