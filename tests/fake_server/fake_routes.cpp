/*
 * Answers the fake server's HTTP requests and socket upgrades from in-memory state, handing back a
 * reply plus the frames to push to other users. Each request is logged first, then answered by a
 * queued script, a hostile reply or the real routes, in that order; upgrades skip the hostile
 * step. Logins put a token in one table that later requests and sockets are checked against. One
 * non-recursive mutex guards this state: public entry points that touch it directly take the lock,
 * while the private helpers expect it held and must not call a locking method.
 */
#include "fake_routes.h"

#include "common/codec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "route_helpers.h"

namespace tarnik::fake {
namespace {

// Checks one Ed25519 signature over the raw message bytes. Malformed input and OpenSSL failures
// come back as false, so callers need no separate error path.
bool verify_ed25519(const Bytes& public_key, const Bytes& message, const Bytes& signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
        EVP_PKEY_free);
    if (!key) return false;
    // Ed25519 does its own hashing, so the digest argument stays null and the message goes through
    // the one-shot call instead of being fed in pieces.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative value for other
    // errors, so a plain truth test would accept an error as valid.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

// The lookup is an exact match, so the name must be passed in lower case.
std::optional<std::string> Request::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// Parses without exceptions. A malformed body becomes JSON null, which callers cannot tell from a
// literal null; they reject both when a required field is not found.
nlohmann::json Request::json() const {
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

// Builds the damaged reply for a kind. Some kinds are bad through their body alone; cut-off,
// trickle and hang-up also set a flag or delay that the network layer must carry out.
Reply Reply::hostile(Hostile kind) {
    Reply r;
    switch (kind) {
        case Hostile::none:
            break;
        case Hostile::huge_body:
            // 48 << 20 is 50,331,648 filler bytes; with the 11 bytes of JSON around them the body
            // is 50,331,659 bytes, still well-formed.
            r.body = "{\"data\":\"" + std::string(48u << 20, 'x') + "\"}";
            break;
        case Hostile::deep_json:
            // Balanced brackets, 200,000 bytes in all: the depth is the difficulty here, not the
            // syntax or the size.
            r.body = std::string(100000, '[') + std::string(100000, ']');
            break;
        case Hostile::wrong_types:
            r.body = R"({"challenge":7,"channels":"none","data":17,"id":[],"items":{},"messages":false,)"
                     R"("nonce":null,"packs":1.5,"tasks":"x","token":{"t":1},"user":[],"users":-1})";
            break;
        case Hostile::cut_off:
            r.cut_body = true;
            r.body = R"({"data":[{"id":"a","name":"half of this reply never comes"},{"id":"b"}],"token":"t"})";
            break;
        case Hostile::trickle:
            r.trickle = std::chrono::seconds(1);
            r.body = R"({"data":[],"token":"comes one byte at a time and is never whole in time"})";
            break;
        case Hostile::hang_up:
            r.hang_up = true;
            break;
    }
    return r;
}

Reply Reply::json(int status, const nlohmann::json& body) {
    Reply r;
    r.status = status;
    r.body = body.dump();
    return r;
}

// Turns %XX into its byte, so "a%2Fb" gives "a/b". An incomplete or non-hex escape such as "%2" or
// "%zz" is copied unchanged, and "+" stays a plus sign.
std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bounds test comes first so both digits exist before they are read. The casts matter
        // because isxdigit is undefined for negative char values.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Takes the oldest queued reply for the most specific key: method and path, then method with "*",
// then "*" with "*". A "*" method with a fixed path is not tried. Each reply serves one request; a
// drained queue stays in the map, hence the empty check.
std::optional<Reply> FakeState::take_script(const Request& request) {
    for (const auto& key : {std::pair{request.method, request.path}, std::pair{request.method, std::string("*")},
                            std::pair{std::string("*"), std::string("*")}}) {
        auto it = scripts_.find(key);
        if (it != scripts_.end() && !it->second.empty()) {
            Reply r = it->second.front();
            it->second.pop_front();
            return r;
        }
    }
    return std::nullopt;
}

Routed FakeState::handle(const Request& request) {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    // Scripts come before hostile mode and the routes, so a test can override a single request,
    // with no token check and no change to chats or sessions.
    if (auto scripted = take_script(request)) return {*scripted, {}};
    // Prefix match on the path; an empty prefix matches every path.
    if (hostile_ != Hostile::none && request.path.rfind(hostile_prefix_, 0) == 0) return {Reply::hostile(hostile_), {}};
    return route(request);
}

void FakeState::set_hostile(Hostile kind, std::string path_prefix) {
    std::lock_guard lock(mu_);
    hostile_ = kind;
    hostile_prefix_ = std::move(path_prefix);
}

// Decides an upgrade from the token in the query string rather than from a header. A scripted
// reply refuses the socket whatever its status is.
std::variant<std::string, Reply> FakeState::accept_socket(const Request& request) {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    if (auto scripted = take_script(request)) return *scripted;
    std::string token;
    std::string query = request.query;
    // Walks the "&"-separated parts: for "a=1&token=x", pos goes from 0 to 4 and the second part
    // yields "x". If token is repeated, the last one wins. Letting pos equal the size is fine, as
    // substr then returns an empty part.
    for (std::size_t pos = 0; pos <= query.size();) {
        std::size_t amp = query.find('&', pos);
        std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (part.rfind("token=", 0) == 0) token = percent_decode(part.substr(6));
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return error_reply(401, "invalid token");
    return it->second;
}

void FakeState::record_frame(const std::string& public_key, std::string text) {
    std::lock_guard lock(mu_);
    frames_.push_back({public_key, std::move(text)});
}

std::optional<std::string> FakeState::user_of(const Request& request) const {
    auto auth = request.header("authorization");
    // "Bearer " is matched case-sensitively; its 7 characters are what substr(7) skips below.
    if (!auth || auth->rfind("Bearer ", 0) != 0) return std::nullopt;
    auto it = tokens_.find(auth->substr(7));
    if (it == tokens_.end()) return std::nullopt;
    return it->second;
}

// Adds a session without ending earlier ones, so a user may hold several tokens at once. The
// caller must hold the lock.
std::string FakeState::new_token_for(const std::string& public_key) {
    std::string token = random_hex(24);
    tokens_[token] = public_key;
    return token;
}

// Order matters: the first match wins, and routes usable without a token must stand above the
// user_of check.
Routed FakeState::route(const Request& request) {
    const std::string& p = request.path;
    if (p == "/ws") return {error_reply(426, "upgrade required"), {}};
    if (request.method == "POST" && p == "/api/v1/auth/challenge") return auth_challenge(request);
    if (request.method == "POST" && p == "/api/v1/auth/verify") return auth_verify(request);
    // Runs before the token check because logging in and registering happen without one. It
    // receives the token table itself, so sessions it opens or revokes take effect here at once.
    if (auto reply = accounts_.route(request, tokens_)) return {*reply, {}};

    auto user = user_of(request);
    if (!user) return {error_reply(401, "unauthorized"), {}};
    if (request.method == "POST" && p == "/api/v1/chats/direct") return create_direct_chat(*user, request);
    if (request.method == "POST" && p == "/api/v1/contacts") return add_contact(*user, request);
    if (request.method == "POST" && p == "/api/v1/chats/group") return create_group(*user, request);
    if (auto org = route_org(*user, request)) return std::move(*org);
    if (auto social = route_social(*user, request)) return std::move(*social);
    const std::string chats = "/api/v1/chats/";
    const std::string messages = "/messages";
    // The length test keeps prefix and suffix from sharing a slash: "/api/v1/chats/messages" has
    // 22 characters, fewer than 14 + 9, and is not taken for a chat. For
    // "/api/v1/chats/chat-1/messages" (29) the segment is 29 - 14 - 9 = 6 characters, "chat-1".
    if (request.method == "POST" && p.rfind(chats, 0) == 0 && p.size() > chats.size() + messages.size() &&
        p.compare(p.size() - messages.size(), messages.size(), messages) == 0) {
        std::string segment = p.substr(chats.size(), p.size() - chats.size() - messages.size());
        // Tested before decoding, so a raw slash means a deeper, unknown path, while an escaped
        // %2F may still be part of the id.
        if (segment.find('/') != std::string::npos) return {error_reply(404, "not found"), {}};
        return post_message(*user, percent_decode(segment), request);
    }
    return {error_reply(404, "not found"), {}};
}

Routed FakeState::auth_challenge(const Request& request) {
    auto pk = string_member(request.json(), "public_key");
    if (!pk || !is_public_key(*pk)) return {error_reply(400, "bad public key"), {}};
    std::string challenge = random_hex(32);
    // One pending challenge per key: asking again replaces the earlier one, which can then no
    // longer be answered.
    challenges_[*pk] = challenge;
    return {Reply::json(200, {{"challenge", challenge}}), {}};
}

// Second login step. The challenge must be the one last issued for this key, and the signature
// must cover its decoded bytes, not the hex text.
Routed FakeState::auth_verify(const Request& request) {
    const nlohmann::json body = request.json();
    auto challenge = string_member(body, "challenge");
    auto pk = string_member(body, "public_key");
    auto signature = string_member(body, "signature");
    if (!challenge || !pk || !signature) return {error_reply(400, "missing fields"), {}};
    auto pending = challenges_.find(*pk);
    if (pending == challenges_.end() || pending->second != *challenge) {
        return {error_reply(401, "unknown challenge"), {}};
    }
    auto key = base58_decode(*pk);
    auto message = hex_decode(*challenge);
    auto sig = hex_decode(*signature);
    if (!key || !message || !sig || !verify_ed25519(*key, *message, *sig)) {
        return {error_reply(401, "bad signature"), {}};
    }
    // Consumed on success, so each challenge yields at most one token; another login needs a new
    // one.
    challenges_.erase(pending);
    return {Reply::json(200, {{"token", new_token_for(*pk)}}), {}};
}

// The callback runs while this state's lock is held, so it must not call back into a locking
// method here, or the thread would deadlock. With an empty callback, presence stays silent even
// when on is true.
void FakeState::set_presence(bool on, std::function<bool(const std::string&)> online) {
    std::lock_guard lock(mu_);
    presence_ = on;
    online_ = std::move(online);
}

// Collects peers from two-member chats and from accepted contact requests in either direction. The
// set merges duplicates, and the user, who comes in with the chat's members, is erased at the end.
std::set<std::string> FakeState::related_users(const std::string& user) const {
    std::set<std::string> out;
    for (const auto& [id, chat] : chats_) {
        if (chat.members.size() == 2 && chat.members.count(user)) out.insert(chat.members.begin(), chat.members.end());
    }
    for (const auto& r : contact_requests_) {
        if (r.status != "accepted") continue;
        if (r.from_pk == user) out.insert(r.contact_pk);
        if (r.contact_pk == user) out.insert(r.from_pk);
    }
    out.erase(user);
    return out;
}

Delivery FakeState::presence_frame(const std::string& to, const std::string& about, bool online) const {
    const nlohmann::json frame{{"type", "presence"},
                               {"payload", {{"status", online ? "online" : "offline"}, {"user_pk", about}}}};
    return Delivery{to, frame.dump(), true};
}

// Does nothing unless both are online, as an offline user learns the state from presence_changed
// on connecting. The a == b test covers a chat with oneself.
void FakeState::tell_each_other(const std::string& a, const std::string& b, std::vector<Delivery>& out) const {
    if (!presence_ || !online_ || a == b || !online_(a) || !online_(b)) return;
    out.push_back(presence_frame(a, b, true));
    out.push_back(presence_frame(b, a, true));
}

// Coming online produces frames both ways for each related user who is online; going offline
// produces just the one to the other user. With two such peers that is four frames, then two.
std::vector<Delivery> FakeState::presence_changed(const std::string& user, bool online) {
    std::lock_guard lock(mu_);
    std::vector<Delivery> out;
    if (!presence_ || !online_) return out;
    for (const auto& other : related_users(user)) {
        if (!online_(other)) continue;
        out.push_back(presence_frame(other, user, online));
        if (online) out.push_back(presence_frame(user, other, true));
    }
    return out;
}

Routed FakeState::create_direct_chat(const std::string& user, const Request& request) {
    auto peer = string_member(request.json(), "peer_pk");
    if (!peer || !is_public_key(*peer)) return {error_reply(400, "bad peer key"), {}};
    // Members are compared as sets, so either side asking gets the same chat back with 200 and no
    // second one is made.
    for (const auto& [id, chat] : chats_) {
        if (chat.members == std::set<std::string>{user, *peer}) return {Reply::json(200, {{"id", id}}), {}};
    }
    // A preset id serves one chat and is cleared by the exchange. Otherwise the counter is used,
    // which messages and groups share, so numbers can skip within a kind: chat-1, msg-2, group-3.
    std::string id = next_chat_id_.empty() ? "chat-" + std::to_string(++counter_) : std::exchange(next_chat_id_, {});
    // Must be computed before the chat is stored: afterwards the two would count as related and
    // the online notices would never go out.
    const bool related = related_users(user).count(*peer) > 0;
    chats_[id] = Chat{id, {user, *peer}};
    Routed out{Reply::json(201, {{"id", id}}), {}};
    if (!related) tell_each_other(user, *peer, out.deliveries);
    return out;
}

Routed FakeState::post_message(const std::string& user, const std::string& chat_id, const Request& request) {
    auto it = chats_.find(chat_id);
    if (it == chats_.end()) return {error_reply(404, "chat not found"), {}};
    // As the real server does: a chat that exists but is someone else's is forbidden.
    if (!it->second.members.count(user)) return {error_reply(403, "not a member of this chat"), {}};
    const nlohmann::json body = request.json();
    auto content = string_member(body, "content");
    auto type = string_member(body, "type");
    if (!content || !type) return {error_reply(400, "content and type required"), {}};
    const std::string message_id = "msg-" + std::to_string(++counter_);
    Routed out{Reply::json(200, {{"id", message_id}}), {}};
    nlohmann::json frame{{"type", "message"},
                         {"payload",
                          {{"chat_id", chat_id},
                           {"content", *content},
                           {"id", message_id},
                           {"sender_pk", user},
                           {"type", *type}}}};
    // The sender learns the id from the reply and gets no frame, so the sender's other sockets are
    // not told either.
    for (const auto& member : it->second.members) {
        if (member != user) out.deliveries.push_back({member, frame.dump()});
    }
    return out;
}

// Stores the request and pushes it to the contact. Repeated requests are each recorded and sent.
// An absent message is sent as null, whereas an unknown nickname is left out of the payload.
Routed FakeState::add_contact(const std::string& user, const Request& request) {
    const nlohmann::json body = request.json();
    auto contact = string_member(body, "contact_pk");
    if (!contact) return {error_reply(400, "contact_pk required"), {}};
    auto message = string_member(body, "message");
    contact_requests_.push_back({user, *contact, message});
    nlohmann::json payload{{"from_pk", user}, {"message", message ? nlohmann::json(*message) : nlohmann::json()}};
    if (auto nick = nicknames_.find(user); nick != nicknames_.end()) payload["nickname"] = nick->second;
    nlohmann::json frame{{"type", "contact_request"}, {"payload", payload}};
    return {Reply::json(200, {{"ok", true}}), {{*contact, frame.dump()}}};
}

Routed FakeState::create_group(const std::string& user, const Request& request) {
    const nlohmann::json body = request.json();
    auto name = string_member(body, "name");
    // The contains check must come first: indexing a const JSON object with a missing key is
    // undefined, and contains is also false for a body that is not an object.
    if (!name || !body.contains("members") || !body["members"].is_array()) {
        return {error_reply(400, "name and members required"), {}};
    }
    FakeServer::GroupRecord group{"group-" + std::to_string(++counter_), *name, user, {}};
    for (const auto& m : body["members"]) {
        // Entries that are not strings are dropped silently. The creator is not added to the list,
        // and nobody is sent a frame about the group.
        if (m.is_string()) group.members.push_back(m.get<std::string>());
    }
    groups_.push_back(group);
    return {Reply::json(201, {{"id", group.id}}), {}};
}

// Replies queued under the same method and path are served in the order they were added.
void FakeState::script(std::string method, std::string path, Reply reply) {
    std::lock_guard lock(mu_);
    scripts_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

// Returns a copy, so a test can read it while the server goes on adding requests.
std::vector<Request> FakeState::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

void FakeState::clear_requests() {
    std::lock_guard lock(mu_);
    requests_.clear();
}

// Opens a session directly, without the challenge and signature steps.
std::string FakeState::login(const std::string& public_key) {
    std::lock_guard lock(mu_);
    return new_token_for(public_key);
}

void FakeState::set_nickname(const std::string& public_key, const std::string& nickname) {
    std::lock_guard lock(mu_);
    nicknames_[public_key] = nickname;
}

std::optional<std::string> FakeState::chat_between(const std::string& a, const std::string& b) const {
    std::lock_guard lock(mu_);
    for (const auto& [id, chat] : chats_) {
        if (chat.members == std::set<std::string>{a, b}) return id;
    }
    return std::nullopt;
}

// Removes the chat without telling its members: posting to its id then gives 404, and creating the
// direct chat again makes a new one.
void FakeState::forget_chat(const std::string& chat_id) {
    std::lock_guard lock(mu_);
    chats_.erase(chat_id);
}

void FakeState::set_next_chat_id(std::string id) {
    std::lock_guard lock(mu_);
    next_chat_id_ = std::move(id);
}

std::vector<FakeServer::ContactRequestRecord> FakeState::contact_requests() const {
    std::lock_guard lock(mu_);
    return contact_requests_;
}

std::vector<FakeServer::GroupRecord> FakeState::groups() const {
    std::lock_guard lock(mu_);
    return groups_;
}

std::vector<ReceivedFrame> FakeState::received_frames() const {
    std::lock_guard lock(mu_);
    return frames_;
}

void FakeState::add_email_account(FakeServer::EmailAccount account) {
    accounts_.add_account(std::move(account));
}

std::string FakeState::totp_code(const std::string& public_key) const {
    return accounts_.totp_code(public_key);
}

bool FakeState::totp_enabled(const std::string& public_key) const {
    return accounts_.totp_enabled(public_key);
}

// The table is keyed by token, so this scans all of it; the result is in token order, not in order
// of login.
std::vector<std::string> FakeState::sessions_of(const std::string& public_key) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [token, pk] : tokens_) {
        if (pk == public_key) out.push_back(token);
    }
    return out;
}

}  // namespace tarnik::fake
