// The fake server's social services: users and profiles, contact requests, broadcast channels,
// the store, polls, pins, scheduled messages, support requests and the relay of typing and call frames.
#include <algorithm>
#include <cctype>

#include "fake_routes.h"

#include "route_helpers.h"

namespace tarnik::fake {
namespace {

using nlohmann::json;

// Frame types that relay_frame forwards by the to_pk in the payload instead of by chat membership.
// A type missing from this set falls through to the typing check there and is dropped.
const std::set<std::string> kCallFrames = {"call_invite", "call_answer", "call_ice", "call_hangup"};

// A plain-text failure, as the server answers requests it cannot take.
Reply text_reply(int status, std::string text) {
    Reply r;
    r.status = status;
    r.body = std::move(text);
    return r;
}

// The plus signs must be replaced before the percent escapes are decoded. With this order
// "1%2B1+x" becomes "1+1 x"; the other way round, the escaped plus would turn into a space as
// well.
std::string form_decode(std::string text) {
    std::replace(text.begin(), text.end(), '+', ' ');
    return percent_decode(text);
}

// Query pairs in the order sent.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> out;
    // Without this return the loop would run once on the empty string and yield one pair with an
    // empty name and value.
    if (query.empty()) return out;
    std::size_t pos = 0;
    for (;;) {
        auto amp = query.find('&', pos);
        std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        auto eq = part.find('=');
        // Splitting at the first '=' keeps later ones in the value: "a=b=c" gives ("a", "b=c"). A
        // part with no '=' keeps its whole text as the name and gets an empty value.
        out.emplace_back(form_decode(part.substr(0, eq)), eq == std::string::npos ? "" : form_decode(part.substr(eq + 1)));
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return out;
}

// The first pair with a matching name wins when a name is repeated. The fallback applies only when
// the name is absent: "limit=" or a bare "limit" returns an empty string, which to_size then turns
// into its own fallback.
std::string query_value(const std::string& query, const std::string& name, std::string fallback = {}) {
    for (auto& [k, v] : query_pairs(query)) {
        if (k == name) return v;
    }
    return fallback;
}

std::size_t to_size(const std::string& text, std::size_t fallback) {
    // Digits only, so "-5", "1.5" and an empty value all give the fallback, while "0" is kept as a
    // real zero. The unsigned char parameter matters because std::isdigit is undefined for
    // negative char values.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return fallback;
    }
    return static_cast<std::size_t>(std::stoull(text));
}

// Builds a sticker whose id comes from its pack and position, so sticker("pack-cats", 1, ...) has
// the id "pack-cats-s1". The order must therefore be unique within a pack.
json sticker(const std::string& pack, int order, const std::string& emoji) {
    return {{"id", pack + "-s" + std::to_string(order)},
            {"pack_id", pack},
            {"file_url", "https://cdn.example/" + pack + "/" + std::to_string(order) + ".webp"},
            {"emoji", emoji},
            {"sort_order", order}};
}

}  // namespace

// Seeds the catalogue that the store routes read. The set covers a free pack, a paid pack and
// fractional prices. Ownership is not stored here: it lives in purchased_packs per user, so even
// the free pack reports is_purchased as false until it has been bought.
SocialState::SocialState() {
    packs.push_back({{"id", "pack-cats"},
                     {"name", "Коты"},
                     {"description", "Cats"},
                     {"cover_url", "https://cdn.example/cats.webp"},
                     {"price", 0},
                     {"is_free", true},
                     {"is_active", true},
                     {"stickers", {sticker("pack-cats", 0, "😺"), sticker("pack-cats", 1, "😿")}}});
    packs.push_back({{"id", "pack-dogs"},
                     {"name", "Собаки"},
                     {"description", "Dogs"},
                     {"cover_url", "https://cdn.example/dogs.webp"},
                     {"price", 149.5},
                     {"is_free", false},
                     {"is_active", true},
                     {"stickers", {sticker("pack-dogs", 0, "🐶")}}});
    gifts.push_back({{"id", "gift-rose"},
                     {"name", "Роза"},
                     {"description", "A rose"},
                     {"image_url", "https://cdn.example/rose.webp"},
                     {"price", 10},
                     {"is_active", true}});
    gifts.push_back({{"id", "gift-cake"},
                     {"name", "Торт"},
                     {"description", "A cake"},
                     {"image_url", "https://cdn.example/cake.webp"},
                     {"price", 25.5},
                     {"is_active", true}});
}

// Finds a profile or creates it on first use, so calling this is a write even from a route that
// only reads. The nickname is copied from nicknames_ only at creation; a later change in
// nicknames_ does not reach an existing profile. It takes no lock itself, and set_profile calls it
// with mu_ already held.
SocialState::Profile& FakeState::profile_of(const std::string& public_key) {
    auto [it, inserted] = social_.profiles.try_emplace(public_key);
    if (inserted) {
        if (auto nick = nicknames_.find(public_key); nick != nicknames_.end()) it->second.nickname = nick->second;
    }
    return it->second;
}

// Builds the public view of a user. Because it goes through profile_of, asking for an unknown key
// creates a profile for it, so callers check first that the user exists. A missing custom_id is
// sent as null, not left out.
json FakeState::user_json(const std::string& public_key) {
    const auto& p = profile_of(public_key);
    bool online = false;
    // A user counts as online while at least one token maps to the key; several tokens for one
    // user make no difference.
    for (const auto& [token, pk] : tokens_) online = online || pk == public_key;
    return {{"public_key", public_key},
            {"nickname", p.nickname},
            {"avatar_url", p.avatar_url},
            {"status_text", p.status_text},
            {"custom_id", p.custom_id ? json(*p.custom_id) : json()},
            {"is_verified", p.is_verified},
            {"is_online", online},
            {"last_seen", p.last_seen}};
}

// Renders a channel as seen by one viewer: is_subscribed and is_owner depend on that argument, the
// other fields do not. Being const, it cannot use profile_of and looks the owner up without
// creating a profile.
json FakeState::channel_json(const SocialState::FakeChannel& c, const std::string& viewer) const {
    std::string owner_nickname;
    if (auto p = social_.profiles.find(c.owner); p != social_.profiles.end()) owner_nickname = p->second.nickname;
    // The profile's nickname has priority; nicknames_ is used only when there is no profile or its
    // nickname is empty.
    if (auto n = nicknames_.find(c.owner); owner_nickname.empty() && n != nicknames_.end()) owner_nickname = n->second;
    return {{"id", c.id},
            {"owner_pk", c.owner},
            {"owner_nickname", owner_nickname},
            {"name", c.name},
            {"description", c.description},
            {"avatar_url", c.avatar_url},
            {"subscriber_count", c.subscribers.size()},
            {"is_verified", c.is_verified},
            {"is_subscribed", c.subscribers.count(viewer) > 0},
            {"is_owner", c.owner == viewer},
            {"created_at", c.created_at}};
}

// Counts the votes afresh on each call from the stored choices, so no running totals have to be
// kept in step. total_votes counts choices, not voters: if one voter picks options 0 and 1 and
// another picks 1, the options show 1 and 2 votes and the total is 3. my_votes holds the viewer's
// own indices, or an empty array if the viewer has not voted.
json FakeState::poll_json(const SocialState::Poll& poll, const std::string& viewer) const {
    json options = json::array();
    std::size_t total = 0;
    for (std::size_t i = 0; i < poll.options.size(); ++i) {
        std::size_t votes = 0;
        for (const auto& [voter, indices] : poll.votes) {
            votes += static_cast<std::size_t>(
                std::count(indices.begin(), indices.end(), static_cast<std::int64_t>(i)));
        }
        total += votes;
        options.push_back({{"text", poll.options[i]}, {"votes", votes}});
    }
    auto mine = poll.votes.find(viewer);
    return {{"id", poll.id},
            {"chat_id", poll.chat_id},
            {"question", poll.question},
            {"options", options},
            {"is_multiple", poll.is_multiple},
            {"is_anonymous", poll.is_anonymous},
            {"my_votes", mine == poll.votes.end() ? json::array() : json(mine->second)},
            {"total_votes", total}};
}

// Lists the recipients for a frame caused by one member. An unknown chat gives an empty list, and
// the user's own membership is not checked here, so callers test that themselves.
std::vector<std::string> FakeState::chat_members_except(const std::string& chat_id, const std::string& user) const {
    std::vector<std::string> out;
    auto it = chats_.find(chat_id);
    if (it == chats_.end()) return out;
    for (const auto& m : it->second.members) {
        if (m != user) out.push_back(m);
    }
    return out;
}

// Matches the request against each social route in turn and returns the reply together with the
// frames to deliver to other users. An empty optional means that no route here took the request,
// which differs from a 404 reply, where the route matched but the object was not found. Order
// matters: fixed paths come before the patterns that would also match them. State changes are made
// in social_ and contact_requests_ before the frames are built.
std::optional<Routed> FakeState::route_social(const std::string& user, const Request& request) {
    const std::string prefix = "/api/v1/";
    // rfind with position 0 is a prefix test: it can match only at the start of the path.
    if (request.path.rfind(prefix, 0) != 0) return std::nullopt;
    const std::vector<std::string> s = split_segments(request.path.substr(prefix.size()));
    const std::string& m = request.method;
    const json body = request.json();
    // Compares the whole path by segment, with nullptr standing for any value. is({"polls",
    // nullptr, "vote"}) matches polls/poll-1/vote but not polls/poll-1, since the lengths must
    // agree. That length check also makes s[1] to s[3] valid to read inside the matched routes.
    auto is = [&](std::initializer_list<const char*> fixed_segments) {
        if (s.size() != fixed_segments.size()) return false;
        std::size_t i = 0;
        for (const char* f : fixed_segments) {
            if (f && s[i] != f) return false;
            ++i;
        }
        return true;
    };
    // An unknown chat and a chat the user is not in both give false, so the routes answer the two
    // cases alike.
    auto in_chat = [&](const std::string& chat_id) {
        auto it = chats_.find(chat_id);
        return it != chats_.end() && it->second.members.count(user) > 0;
    };
    // Serialises the frame once and addresses the same text to each other chat member. The sender
    // gets the result through the HTTP reply instead.
    auto to_others = [&](const std::string& chat_id, const std::string& type, const json& payload) {
        std::vector<Delivery> out;
        const std::string frame = json{{"type", type}, {"payload", payload}}.dump();
        for (const auto& member : chat_members_except(chat_id, user)) out.push_back({member, frame});
        return out;
    };
    auto not_found = [](const char* what) { return Routed{error_reply(404, std::string(what) + " not found"), {}}; };

    // ---- users ----
    if (m == "GET" && is({"users", "search"})) {
        const std::string q = query_value(request.query, "q");
        // The keys are collected before any profile is touched, because profile_of may insert into
        // social_.profiles and should not do so during a walk over it. The set also merges users
        // who have both a token and a profile.
        std::set<std::string> keys;
        for (const auto& [token, pk] : tokens_) keys.insert(pk);
        for (const auto& [pk, profile] : social_.profiles) keys.insert(pk);
        json out = json::array();
        for (const auto& pk : keys) {
            const auto& p = profile_of(pk);
            // The key and custom id must match exactly, while the nickname matches on any
            // case-sensitive substring. An empty q is found in every nickname and so lists all
            // known users.
            if (pk == q || p.nickname.find(q) != std::string::npos || (p.custom_id && *p.custom_id == q)) {
                out.push_back(user_json(pk));
            }
        }
        return Routed{Reply::json(200, out), {}};
    }
    if (m == "PATCH" && is({"users", "me"})) {
        if (!body.is_object()) return Routed{text_reply(400, "JSON object expected"), {}};
        auto& p = profile_of(user);
        if (auto v = string_member(body, "nickname")) p.nickname = *v;
        if (auto v = string_member(body, "avatar_url")) p.avatar_url = *v;
        if (auto v = string_member(body, "status_text")) p.status_text = *v;
        if (auto v = string_member(body, "custom_id")) {
            for (const auto& [pk, other] : social_.profiles) {
                // The user's own entry is skipped, so sending the current custom id again is
                // accepted and not reported as a conflict.
                if (pk != user && other.custom_id == *v) return Routed{text_reply(409, "custom id taken"), {}};
            }
            p.custom_id = *v;
        }
        return Routed{ok_reply(), {}};
    }
    if (m == "GET" && is({"users", nullptr})) {
        const std::string& key = s[1];
        bool known = false;
        for (const auto& [token, pk] : tokens_) known = known || pk == key;
        // The check comes before user_json because that call would create a profile for whatever
        // key was asked for. A public key is tried first; only if it is unknown is the segment
        // compared with custom ids.
        if (known || social_.profiles.count(key)) return Routed{Reply::json(200, user_json(key)), {}};
        for (const auto& [pk, p] : social_.profiles) {
            if (p.custom_id == key) return Routed{Reply::json(200, user_json(pk)), {}};
        }
        return not_found("user");
    }

    // ---- contact requests ----
    if (m == "GET" && is({"contacts", "requests"})) {
        json out = json::array();
        for (const auto& r : contact_requests_) {
            // Answered requests stay in contact_requests_ with their new status, so this filter is
            // what removes them from the list.
            if (r.contact_pk != user || r.status != "pending") continue;
            const auto& p = profile_of(r.from_pk);
            out.push_back({{"from_pk", r.from_pk},
                           {"nickname", p.nickname},
                           {"avatar_url", p.avatar_url},
                           {"message", r.message ? json(*r.message) : json()}});
        }
        return Routed{Reply::json(200, out), {}};
    }
    if (m == "PUT" && is({"contacts", "requests", nullptr, nullptr}) && (s[3] == "accept" || s[3] == "reject")) {
        // Repeated requests from one user are answered together.
        bool found = false;
        // Read before the loop changes any status, so it tells whether the two users were related
        // before this answer.
        const bool related = related_users(user).count(s[2]) > 0;
        for (auto& r : contact_requests_) {
            // Only pending requests match, so answering the same request a second time finds
            // nothing and ends in the 404 below.
            if (r.from_pk != s[2] || r.contact_pk != user || r.status != "pending") continue;
            r.status = s[3] == "accept" ? "accepted" : "rejected";
            found = true;
        }
        if (found) {
            std::vector<Delivery> out;
            // Only an acceptance produces frames; a rejection is not announced to the requester.
            // In the frame, from_pk is the user who accepted, not the one who asked.
            if (s[3] == "accept") {
                out.push_back({s[2], json{{"type", "contact_accept"},
                                          {"payload", {{"from_pk", user}, {"nickname", profile_of(user).nickname}}}}
                                         .dump()});
                // Users who were already related skip this step; only a newly formed relation
                // calls for it.
                if (!related) tell_each_other(user, s[2], out);
            }
            return Routed{ok_reply(), out};
        }
        return not_found("request");
    }

    // ---- channels ----
    if (!s.empty() && s[0] == "channels") {
        if (m == "GET" && is({"channels"})) {
            const bool subscribed_only = query_value(request.query, "subscribed") == "true";
            const std::string search = query_value(request.query, "search");
            const std::size_t limit = to_size(query_value(request.query, "limit"), 50);
            json out = json::array();
            for (const auto& [id, c] : social_.channels) {
                // The limit counts channels that passed the filters, not those examined. With
                // limit=0 the loop stops at once and the list is empty.
                if (out.size() >= limit) break;
                if (subscribed_only && !c.subscribers.count(user)) continue;
                // With no search parameter the text is empty, and find returns 0 for an empty
                // string, so no channel is filtered out.
                if (c.name.find(search) == std::string::npos) continue;
                out.push_back(channel_json(c, user));
            }
            return Routed{data_reply(200, out), {}};
        }
        // Must come before the lookup by id further down, which would treat "my" as a channel id
        // and answer 404.
        if (m == "GET" && is({"channels", "my"})) {
            json out = json::array();
            for (const auto& [id, c] : social_.channels) {
                if (c.owner == user) out.push_back(channel_json(c, user));
            }
            return Routed{data_reply(200, out), {}};
        }
        if (m == "POST" && is({"channels"})) {
            auto name = string_member(body, "name");
            if (!name || name->empty()) return Routed{text_reply(400, "name required"), {}};
            SocialState::FakeChannel c;
            // The id is needed before the channel is stored, as it is also the map key. The owner
            // is not added to the subscribers, so a new channel starts with a subscriber_count of
            // 0 and is_subscribed false for its owner.
            c.id = social_.next_id("channel");
            c.owner = user;
            c.name = *name;
            c.description = string_member(body, "description").value_or("");
            c.avatar_url = string_member(body, "avatar_url").value_or("");
            c.created_at = "2024-05-01T12:00:00Z";
            auto& stored = social_.channels[c.id] = c;
            return Routed{data_reply(201, channel_json(stored, user)), {}};
        }
        // From here on the second segment is read as a channel id, so shorter paths that matched
        // nothing above leave first. An unknown id gets a 404 whatever the method or the rest of
        // the path.
        if (s.size() < 2) return std::nullopt;
        auto it = social_.channels.find(s[1]);
        if (it == social_.channels.end()) return not_found("channel");
        auto& c = it->second;
        const bool owner = c.owner == user;
        if (m == "PATCH" && s.size() == 2) {
            if (!owner) return Routed{text_reply(403, "not the owner"), {}};
            if (auto v = string_member(body, "name")) c.name = *v;
            if (auto v = string_member(body, "description")) c.description = *v;
            return Routed{data_reply(200, channel_json(c, user)), {}};
        }
        if (m == "DELETE" && s.size() == 2) {
            if (!owner) return Routed{text_reply(403, "not the owner"), {}};
            // Erasing ends the life of the object that c refers to, so nothing may read c after
            // this line. The posts kept inside the channel go with it.
            social_.channels.erase(it);
            return Routed{ok_reply(), {}};
        }
        if (m == "POST" && s.size() == 3 && (s[2] == "subscribe" || s[2] == "unsubscribe")) {
            if (s[2] == "subscribe") {
                c.subscribers.insert(user);
            } else {
                c.subscribers.erase(user);
            }
            return Routed{ok_reply(), {}};
        }
        if (m == "GET" && s.size() == 3 && s[2] == "posts") {
            const std::size_t limit = to_size(query_value(request.query, "limit"), 20);
            const std::size_t offset = to_size(query_value(request.query, "offset"), 0);
            json out = json::array();
            // Newest first.
            for (std::size_t i = offset; i < c.posts.size() && out.size() < limit; ++i) {
                // Posts are stored oldest first and read from the back. With 5 posts, offset=1 and
                // limit=2, i runs over 1 and 2 and picks indices 3 and 2. The condition i < size
                // keeps the subtraction from wrapping below zero, and an offset past the end gives
                // an empty list.
                json post = c.posts[c.posts.size() - 1 - i];
                // The name is added to the copy only, so old posts show the current name after the
                // channel has been renamed.
                post["channel_name"] = c.name;
                out.push_back(std::move(post));
            }
            return Routed{data_reply(200, out), {}};
        }
        if (m == "POST" && s.size() == 3 && s[2] == "posts") {
            if (!owner) return Routed{text_reply(403, "only the owner posts"), {}};
            auto content = string_member(body, "content");
            if (!content) return Routed{text_reply(400, "content required"), {}};
            json post{{"id", social_.next_id("post")},
                      {"channel_id", c.id},
                      {"author_pk", user},
                      {"content", *content},
                      {"content_type", string_member(body, "content_type").value_or("text")},
                      {"view_count", 0},
                      {"created_at", "2024-05-01T12:30:00Z"}};
            // Stored before channel_name is added, which keeps the name out of the saved post; the
            // reply still carries it.
            c.posts.push_back(post);
            post["channel_name"] = c.name;
            return Routed{data_reply(201, post), {}};
        }
        if (m == "DELETE" && s.size() == 4 && s[2] == "posts") {
            if (!owner) return Routed{text_reply(403, "not the owner"), {}};
            auto p = std::find_if(c.posts.begin(), c.posts.end(), [&](const json& x) { return x["id"] == s[3]; });
            if (p == c.posts.end()) return Routed{text_reply(404, "post not found"), {}};
            c.posts.erase(p);
            return Routed{ok_reply(), {}};
        }
        // The channel exists but the method or trailing path is not handled here, so the request
        // is left unanswered instead of getting a 404.
        return std::nullopt;
    }

    // ---- store ----
    auto with_purchase = [&](json pack) {
        pack["is_purchased"] = social_.purchased_packs[user].count(pack["id"].get<std::string>()) > 0;
        return pack;
    };
    if (m == "GET" && is({"store", "packs"})) {
        json out = json::array();
        for (const auto& p : social_.packs) out.push_back(with_purchase(p));
        return Routed{Reply::json(200, out), {}};
    }
    if (m == "GET" && is({"store", "gifts"})) return Routed{Reply::json(200, social_.gifts), {}};
    if (m == "GET" && is({"store", "my-packs"})) {
        json out = json::array();
        for (const auto& p : social_.packs) {
            if (social_.purchased_packs[user].count(p["id"].get<std::string>())) out.push_back(with_purchase(p));
        }
        return Routed{Reply::json(200, out), {}};
    }
    if (m == "GET" && is({"store", "my-gifts"})) return Routed{Reply::json(200, social_.received_gifts[user]), {}};
    if (m == "POST" && is({"store", "gifts", "send"})) {
        auto gift_id = string_member(body, "gift_id");
        auto to = string_member(body, "to_pk");
        if (!gift_id || !to) return Routed{text_reply(400, "gift_id and to_pk required"), {}};
        auto g = std::find_if(social_.gifts.begin(), social_.gifts.end(), [&](const json& x) { return x["id"] == *gift_id; });
        if (g == social_.gifts.end()) return Routed{text_reply(404, "gift not found"), {}};
        auto message = string_member(body, "message");
        const std::string from_name = profile_of(user).nickname;
        // The whole gift object is embedded as it stands, so the received entry does not depend on
        // a later catalogue lookup. The live frame below carries only the gift's name.
        social_.received_gifts[*to].push_back({{"id", social_.next_id("user-gift")},
                                               {"gift", *g},
                                               {"from_pk", user},
                                               {"from_name", from_name},
                                               {"message", message ? json(*message) : json()},
                                               {"is_visible", true},
                                               {"sent_at", "2024-05-02T08:00:00Z"}});
        json frame{{"type", "gift"},
                   {"payload",
                    {{"from_pk", user}, {"from_name", from_name}, {"gift_name", (*g)["name"]},
                     {"message", message ? json(*message) : json()}}}};
        return Routed{ok_reply(), {{*to, frame.dump()}}};
    }
    if (m == "POST" && is({"buy"})) {
        auto item = string_member(body, "item_id");
        auto type = string_member(body, "type");
        if (!item || !type) return Routed{text_reply(400, "item_id and type required"), {}};
        // Any type other than "sticker_pack" is looked up among the gifts, so a pack id sent with
        // another type ends in a 404. The reference avoids copying the list and keeps the found
        // iterator valid for reading the price.
        const auto& list = *type == "sticker_pack" ? social_.packs : social_.gifts;
        auto found = std::find_if(list.begin(), list.end(), [&](const json& x) { return x["id"] == *item; });
        if (found == list.end()) return Routed{text_reply(404, "item not found"), {}};
        // Only packs leave a lasting record; buying a gift just returns a completed payment. This
        // set is what is_purchased and the my-packs route read.
        if (*type == "sticker_pack") social_.purchased_packs[user].insert(*item);
        return Routed{Reply::json(200, {{"id", social_.next_id("payment")},
                                        {"status", "completed"},
                                        {"amount", (*found)["price"]},
                                        {"currency", "RUB"},
                                        {"type", *type},
                                        {"item_id", *item}}),
                      {}};
    }

    // ---- polls, pins, scheduled messages ----
    if (m == "POST" && is({"chats", nullptr, "polls"})) {
        if (!in_chat(s[1])) return Routed{text_reply(404, "chat not found"), {}};
        auto question = string_member(body, "question");
        // json::value throws when called on something that is not an object, hence the test first.
        // A missing list becomes null and fails the is_array check, and passing that check proves
        // body is an object for the value calls further down.
        const json options = body.is_object() ? body.value("options", json()) : json();
        if (!question || !options.is_array() || options.size() < 2) {
            return Routed{text_reply(400, "question and two options required"), {}};
        }
        SocialState::Poll poll;
        poll.id = social_.next_id("poll");
        poll.chat_id = s[1];
        poll.question = *question;
        poll.creator = user;
        // Options that are not strings are kept as their JSON text, so the number 5 becomes the
        // option "5".
        for (const auto& o : options) poll.options.push_back(o.is_string() ? o.get<std::string>() : o.dump());
        poll.is_multiple = body.value("is_multiple", false);
        poll.is_anonymous = body.value("is_anonymous", false);
        auto& stored = social_.polls[poll.id] = poll;
        return Routed{data_reply(201, poll_json(stored, user)), to_others(s[1], "poll_update", poll_json(stored, ""))};
    }
    if (m == "POST" && is({"polls", nullptr, "vote"})) {
        auto it = social_.polls.find(s[1]);
        // A poll in a chat the user is not in gets the same answer as one that does not exist.
        if (it == social_.polls.end() || !in_chat(it->second.chat_id)) return Routed{text_reply(404, "poll not found"), {}};
        auto& poll = it->second;
        const json indices = body.is_object() ? body.value("option_indices", json()) : json();
        if (!indices.is_array()) return Routed{text_reply(400, "option_indices required"), {}};
        // Choices are gathered here and stored only after all of them have passed, so one bad
        // index leaves the earlier vote untouched. With 3 options, 0 to 2 are accepted and 3 is
        // refused.
        std::vector<std::int64_t> chosen;
        for (const auto& i : indices) {
            if (!i.is_number_integer() || i.get<std::int64_t>() < 0 ||
                i.get<std::int64_t>() >= static_cast<std::int64_t>(poll.options.size())) {
                return Routed{text_reply(400, "bad option index"), {}};
            }
            chosen.push_back(i.get<std::int64_t>());
        }
        if (!poll.is_multiple && chosen.size() > 1) return Routed{text_reply(400, "one option only"), {}};
        // Replaces the user's earlier choices instead of adding to them. An empty array passes the
        // checks and so withdraws the vote, which lowers the totals accordingly.
        poll.votes[user] = chosen;
        return Routed{data_reply(200, poll_json(poll, user)), to_others(poll.chat_id, "poll_update", poll_json(poll, ""))};
    }
    if (is({"chats", nullptr, "pin"}) && (m == "POST" || m == "DELETE")) {
        if (!in_chat(s[1])) return Routed{text_reply(404, "chat not found"), {}};
        if (m == "POST") {
            auto message_id = string_member(body, "message_id");
            if (!message_id) return Routed{text_reply(400, "message_id required"), {}};
            // A chat holds one pin, so pinning another message overwrites the previous one. The
            // message id is stored as given, without a lookup.
            social_.pins[s[1]] = *message_id;
            return Routed{ok_reply(), to_others(s[1], "pin_update", {{"chat_id", s[1]}, {"message_id", *message_id}})};
        }
        // Erasing a missing key does nothing, so unpinning a chat without a pin also answers 204
        // and still sends the update. The null message_id tells the other members that the pin is
        // gone.
        social_.pins.erase(s[1]);
        Reply empty;
        empty.status = 204;
        return Routed{empty, to_others(s[1], "pin_update", {{"chat_id", s[1]}, {"message_id", nullptr}})};
    }
    // Lists what add_scheduled has stored for the chat; the routes here can list and delete these
    // entries but not create them.
    if (m == "GET" && is({"chats", nullptr, "scheduled"})) {
        if (!in_chat(s[1])) return not_found("chat");
        return Routed{data_reply(200, social_.scheduled[s[1]]), {}};
    }
    if (m == "DELETE" && is({"chats", nullptr, "scheduled", nullptr})) {
        auto& held = social_.scheduled[s[1]];
        auto it = std::find_if(held.begin(), held.end(), [&](const json& x) { return x["id"] == s[3]; });
        if (!in_chat(s[1]) || it == held.end()) return Routed{text_reply(404, "scheduled message not found"), {}};
        held.erase(it);
        return Routed{ok_reply(), {}};
    }

    // ---- support ----
    if (m == "GET" && is({"support", "my"})) return Routed{data_reply(200, social_.support[user]), {}};
    if (m == "POST" && is({"support"})) {
        auto message = string_member(body, "message");
        if (!message || message->empty()) return Routed{text_reply(400, ""), {}};
        social_.support[user].push_back({{"id", social_.next_id("support")},
                                         {"message", *message},
                                         {"status", "open"},
                                         {"replies", json::array()},
                                         {"created_at", "2024-05-03T09:00:00Z"}});
        return Routed{ok_reply(), {}};
    }
    return std::nullopt;
}

// Turns a frame sent by one user into deliveries for others, holding mu_ throughout, including
// during relay_org_frame. An empty result means the frame was dropped; the sender gets no error
// from here.
std::vector<Delivery> FakeState::relay_frame(const std::string& public_key, const std::string& text) {
    std::lock_guard lock(mu_);
    // With exceptions turned off, malformed text yields a discarded value. It is not an object, so
    // it falls out at the check below.
    const json frame = json::parse(text, nullptr, false);
    // The "org_" prefix is tested first and hands over the whole frame, so such types never reach
    // the call or typing handling.
    if (frame.is_object() && frame.value("type", json()).is_string() &&
        frame["type"].get<std::string>().rfind("org_", 0) == 0) {
        return relay_org_frame(public_key, frame);
    }
    if (!frame.is_object()) return {};
    const json payload = frame.value("payload", json());
    // Call signalling goes to the user named by to_pk, with the caller's key as from_pk in
    // place of to_pk; the rest of the payload (call type, description, candidate, reason)
    // passes unread.
    if (const json type = frame.value("type", json()); type.is_string() && kCallFrames.count(type.get<std::string>())) {
        auto to = string_member(payload, "to_pk");
        if (!to) return {};
        json relayed = payload;
        relayed.erase("to_pk");
        // Overwrites any from_pk the caller put in the payload, so the recipient sees the key
        // passed to this method.
        relayed["from_pk"] = public_key;
        return {{*to, json{{"type", type}, {"payload", std::move(relayed)}}.dump()}};
    }
    if (frame.value("type", json()) != "typing") return {};
    auto chat_id = string_member(payload, "chat_id");
    if (!chat_id) return {};
    auto it = chats_.find(*chat_id);
    // Only members may signal typing in a chat; anyone else's frame is dropped like one for an
    // unknown chat.
    if (it == chats_.end() || !it->second.members.count(public_key)) return {};
    // The frame is rebuilt from known fields instead of being forwarded, so extra fields in the
    // payload are not passed on. A missing is_typing is sent as false.
    json out{{"type", "typing"},
             {"payload",
              {{"chat_id", *chat_id}, {"is_typing", payload.value("is_typing", false)}, {"sender_pk", public_key}}}};
    std::vector<Delivery> deliveries;
    for (const auto& member : it->second.members) {
        if (member != public_key) deliveries.push_back({member, out.dump()});
    }
    return deliveries;
}

// Sets up a profile directly, creating it if needed. Unlike PATCH users/me it can also set
// last_seen and is_verified, and it does not check whether a custom id is already in use. Fields
// that are absent keep their values.
void FakeState::set_profile(const std::string& public_key, const json& fields) {
    std::lock_guard lock(mu_);
    auto& p = profile_of(public_key);
    if (auto v = string_member(fields, "nickname")) p.nickname = *v;
    if (auto v = string_member(fields, "avatar_url")) p.avatar_url = *v;
    if (auto v = string_member(fields, "status_text")) p.status_text = *v;
    if (auto v = string_member(fields, "last_seen")) p.last_seen = *v;
    // Tests for presence instead of for a string, so that a custom_id for which string_member
    // returns nothing clears the stored one.
    if (fields.contains("custom_id")) p.custom_id = string_member(fields, "custom_id");
    if (fields.contains("is_verified")) p.is_verified = fields["is_verified"].get<bool>();
}

// Returns a copy made under the lock, so the caller can keep it while routes change the pins. The
// result is empty if nothing was pinned or the pin has been removed.
std::optional<std::string> FakeState::pinned(const std::string& chat_id) const {
    std::lock_guard lock(mu_);
    auto it = social_.pins.find(chat_id);
    if (it == social_.pins.end()) return std::nullopt;
    return it->second;
}

// Stores an entry without checking that the chat exists. The returned id is the one the DELETE
// route for scheduled messages expects as its last segment.
std::string FakeState::add_scheduled(const std::string& chat_id, const std::string& content) {
    std::lock_guard lock(mu_);
    std::string id = social_.next_id("sched");
    social_.scheduled[chat_id].push_back(
        {{"id", id}, {"chat_id", chat_id}, {"content", content}, {"send_at", "2030-01-01T00:00:00Z"}});
    return id;
}

}  // namespace tarnik::fake
