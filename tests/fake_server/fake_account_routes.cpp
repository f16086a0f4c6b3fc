/*
 * Serves the account side of the fake relay server: sign-in by email, one-time codes as a second
 * factor, and the list of live sessions. Requests enter through route, which answers the three
 * sign-in paths openly and resolves a bearer token to a public key before it dispatches under
 * /api/v1/me/. That public key is what ties accounts, second factors and sessions together.
 * Accounts, factors and half-finished logins are object state used under mu_, while the token
 * table belongs to the caller and is passed in. A second factor goes through setup, then enable,
 * and from then on a login needs a further verify call before it yields a session.
 */
#include "fake_account_routes.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <utility>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/codec.h"
#include "fake_routes.h"

#include "route_helpers.h"

namespace tarnik::fake {
namespace {

// Seconds per code window, used both to derive the counter and to step to the neighbouring windows
// in code_matches.
constexpr std::int64_t kTotpStep = 30;
constexpr const char* kMe = "/api/v1/me/";
constexpr const char* kSessions = "/api/v1/me/sessions";

// Takes five bits at a time from the top of the buffer; older bits may shift out of it, since
// fewer than five are still pending when a byte arrives. The single byte 0xFF gives 31 and then
// 28, so "74".
std::string base32_encode(const Bytes& data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (std::uint8_t b : data) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // The last bits are filled with zeros on the right to make a full character. No '=' padding is
    // written, and base32_decode doesn't need it.
    if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

// Reverses base32_encode: "74" gives ten bits, of which the first eight are 0xFF and the last two
// are dropped as fill. Characters outside the alphabet, lowercase letters included, are skipped
// and don't cause an error.
Bytes base32_decode(const std::string& text) {
    Bytes out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = (c >= 'A' && c <= 'Z') ? c - 'A' : (c >= '2' && c <= '7') ? c - '2' + 26 : -1;
        if (v < 0) continue;
        buffer = (buffer << 5) | static_cast<unsigned>(v);
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>((buffer >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The scheme is matched with exact case and a single space, so "Bearer abc" gives "abc" and
// "bearer abc" gives nothing.
std::optional<std::string> bearer_of(const Request& request) {
    auto auth = request.header("authorization");
    if (!auth || auth->rfind("Bearer ", 0) != 0) return std::nullopt;
    return auth->substr(7);
}

// Adds a token next to those the key already has, so one user can hold several sessions at once.
std::string new_session(AccountRoutes::TokenTable& tokens, const std::string& public_key) {
    std::string token = random_hex(24);
    tokens[token] = public_key;
    return token;
}

}  // namespace

// Time-based code for the window that holds the given second: 59 / 30 is counter 1, and so is 30.
// Returns an empty string if the MAC can't be computed, which code_matches can't mistake for a
// match because it accepts six-character codes only.
std::string totp_at(const std::string& base32_secret, std::int64_t unix_seconds) {
    const Bytes key = base32_decode(base32_secret);
    std::uint64_t counter = static_cast<std::uint64_t>(unix_seconds / kTotpStep);
    std::uint8_t message[8];
    // HMAC input is the counter as eight bytes, most significant first, so the array is filled
    // from its end.
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<std::uint8_t>(counter & 0xFF);
        counter >>= 8;
    }
    std::uint8_t mac[EVP_MAX_MD_SIZE];
    std::size_t mac_len = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(), message, sizeof message, mac,
                   sizeof mac, &mac_len) ||
        mac_len < 20) {
        return {};
    }
    // The low four bits of the last MAC byte pick where the code is read. The offset is at most
    // 15, so the four bytes end at index 18 at the latest, inside the 20 checked above. Masking
    // the top bit keeps the number within 31 bits.
    const int offset = mac[mac_len - 1] & 0x0F;
    const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                                 (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    char text[8];
    // Leading zeros count: 1234 becomes "001234". Without them the comparison with a six-character
    // code would fail.
    std::snprintf(text, sizeof text, "%06u", binary % 1000000U);
    return text;
}

// An empty result means that no route here matched. Under /api/v1/me/ the session is checked
// first, so an unknown path there without a valid token gets 401 and not an empty result.
std::optional<Reply> AccountRoutes::route(const Request& request, TokenTable& tokens) {
    const std::string& p = request.path;
    const std::string& m = request.method;
    if (m == "POST" && p == "/api/v1/auth/email/login") return email_login(request, tokens);
    if (m == "POST" && p == "/api/v1/auth/email/register") return email_register(request, tokens);
    if (m == "POST" && p == "/api/v1/auth/totp/verify") return totp_verify(request, tokens);
    if (p.rfind(kMe, 0) != 0) return std::nullopt;

    auto token = bearer_of(request);
    auto session = token ? tokens.find(*token) : tokens.end();
    if (session == tokens.end()) return error_reply(401, "unauthorized");
    // Copied because revoke_session may erase the very table entry this name comes from.
    const std::string user = session->second;
    if (m == "POST" && p == "/api/v1/me/2fa/setup") return totp_setup(user);
    if (m == "POST" && p == "/api/v1/me/2fa/enable") return totp_enable(user, request);
    if (m == "DELETE" && p == "/api/v1/me/2fa") return totp_disable(user, request);
    if (m == "GET" && p == "/api/v1/me/2fa/status") {
        return Reply::json(200, {{"enabled", totp_enabled(user)}});
    }
    if (m == "GET" && p == kSessions) return list_sessions(user, *token, tokens);
    if (m == "DELETE" && p == kSessions) return revoke_all_sessions(user, *token, tokens);
    // The trailing slash separates one session from the whole list, which the exact comparison
    // above has already handled.
    const std::string one = std::string(kSessions) + "/";
    if (m == "DELETE" && p.rfind(one, 0) == 0) return revoke_session(user, p.substr(one.size()), tokens);
    return std::nullopt;
}

// Stores the account as given, without the checks of email_register. If two share an email or
// username, find_account returns the one added first.
void AccountRoutes::add_account(FakeServer::EmailAccount account) {
    std::lock_guard lock(mu_);
    accounts_.push_back({std::move(account)});
}

// Gives the code a user's authenticator would show now. Before the factor is enabled it comes from
// the pending secret, so the same call serves to confirm a setup and to log in later. Empty when
// there is no secret to compute from.
std::string AccountRoutes::totp_code(const std::string& public_key) const {
    std::lock_guard lock(mu_);
    auto it = factors_.find(public_key);
    if (it == factors_.end()) return {};
    const std::string& secret = it->second.enabled ? it->second.secret : it->second.pending_secret;
    return secret.empty() ? std::string() : totp_at(secret, now_seconds());
}

bool AccountRoutes::totp_enabled(const std::string& public_key) const {
    std::lock_guard lock(mu_);
    auto it = factors_.find(public_key);
    return it != factors_.end() && it->second.enabled;
}

// Takes no lock itself: call it with mu_ held, and use the returned pointer under that same lock,
// since it points into accounts_.
const AccountRoutes::Account* AccountRoutes::find_account(const std::string& email_or_username) const {
    for (const auto& a : accounts_) {
        if (a.data.email == email_or_username || a.data.username == email_or_username) return &a;
    }
    return nullptr;
}

nlohmann::json AccountRoutes::user_json(const Account& account) const {
    return {{"email", account.data.email},
            {"nickname", account.data.username},
            {"public_key", account.data.public_key}};
}

// Accepts the current window and one on each side, which tolerates clock drift and a code typed
// late. At second 100 the counters tried are 2, 3 and 4. An empty secret matches nothing, so a
// factor that isn't set up can't be passed.
bool AccountRoutes::code_matches(const std::string& secret, const std::string& code) const {
    if (secret.empty() || code.size() != 6) return false;
    const std::int64_t now = now_seconds();
    for (std::int64_t drift : {-kTotpStep, std::int64_t{0}, kTotpStep}) {
        if (totp_at(secret, now + drift) == code) return true;
    }
    return false;
}

// With a second factor enabled, a correct password yields only a temporary token that totp_verify
// exchanges for a session. An unknown name and a wrong password get the same 401.
Reply AccountRoutes::email_login(const Request& request, TokenTable& tokens) {
    const nlohmann::json body = request.json();
    auto who = string_member(body, "email_or_username");
    auto password = string_member(body, "password");
    if (!who || !password) return error_reply(400, "email_or_username and password required");
    std::lock_guard lock(mu_);
    const Account* account = find_account(*who);
    if (!account || account->data.password != *password) return error_reply(401, "invalid credentials");
    const std::string& pk = account->data.public_key;
    if (auto f = factors_.find(pk); f != factors_.end() && f->second.enabled) {
        std::string temp = random_hex(16);
        pending_logins_[temp] = pk;
        return Reply::json(200, {{"temp_token", temp}, {"totp_required", true}});
    }
    return Reply::json(200, {{"token", new_session(tokens, pk)}, {"user", user_json(*account)}});
}

Reply AccountRoutes::email_register(const Request& request, TokenTable& tokens) {
    const nlohmann::json body = request.json();
    auto email = string_member(body, "email");
    auto password = string_member(body, "password");
    auto pk = string_member(body, "public_key");
    auto username = string_member(body, "username");
    if (!email || !password || !pk || !username) return error_reply(400, "email, password, public_key and username required");
    if (email->find('@') == std::string::npos) return error_reply(400, "invalid email");
    if (username->empty()) return error_reply(400, "username required");
    if (password->size() < 8) return error_reply(400, "password too short");
    if (!is_public_key(*pk)) return error_reply(400, "bad public key");
    // Held from the duplicate check through the insertion, so two simultaneous registrations can't
    // both take one email or username.
    std::lock_guard lock(mu_);
    for (const auto& a : accounts_) {
        if (a.data.email == *email) return error_reply(409, "email already registered");
        if (a.data.username == *username) return error_reply(409, "username taken");
    }
    accounts_.push_back({FakeServer::EmailAccount{*email, *username, *password, *pk}});
    return Reply::json(201, {{"token", new_session(tokens, *pk)}, {"user", user_json(accounts_.back())}});
}

// Second step of a login begun by email_login. A wrong code leaves the temporary token in place
// for another try; a right one uses it up. If the factor was disabled in between, its secret is
// empty and the answer is "invalid code".
Reply AccountRoutes::totp_verify(const Request& request, TokenTable& tokens) {
    const nlohmann::json body = request.json();
    auto code = string_member(body, "code");
    auto temp = string_member(body, "temp_token");
    if (!code || !temp) return error_reply(400, "code and temp_token required");
    std::lock_guard lock(mu_);
    auto pending = pending_logins_.find(*temp);
    if (pending == pending_logins_.end()) return error_reply(401, "invalid or expired temp token");
    // Copied because the pending entry is erased before the key is used for the session and the
    // user lookup.
    const std::string pk = pending->second;
    auto f = factors_.find(pk);
    if (f == factors_.end() || !code_matches(f->second.secret, *code)) return error_reply(401, "invalid code");
    pending_logins_.erase(pending);
    nlohmann::json reply{{"token", new_session(tokens, pk)}};
    for (const auto& a : accounts_) {
        if (a.data.public_key == pk) reply["user"] = user_json(a);
    }
    return Reply::json(200, reply);
}

// Starts over each time it is called before enabling: the new pending secret replaces the former,
// whose codes then stop working. Login isn't affected until totp_enable confirms the secret.
Reply AccountRoutes::totp_setup(const std::string& user) {
    std::lock_guard lock(mu_);
    SecondFactor& f = factors_[user];
    if (f.enabled) return error_reply(409, "2fa already enabled");
    // 20 bytes are 160 bits, which base32 turns into exactly 32 characters with no bits left over.
    Bytes raw(20);
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    f.pending_secret = base32_encode(raw);
    // Falls back to the public key when no account carries it.
    std::string label = user;
    for (const auto& a : accounts_) {
        if (a.data.public_key == user) label = a.data.username;
    }
    return Reply::json(200, {{"otp_auth", "otpauth://totp/Tarnik:" + label + "?secret=" + f.pending_secret +
                                              "&issuer=Tarnik"},
                             {"secret", f.pending_secret}});
}

Reply AccountRoutes::totp_enable(const std::string& user, const Request& request) {
    auto code = string_member(request.json(), "code");
    if (!code) return error_reply(400, "code required");
    std::lock_guard lock(mu_);
    SecondFactor& f = factors_[user];
    if (f.enabled) return error_reply(409, "2fa already enabled");
    if (f.pending_secret.empty()) return error_reply(400, "2fa setup not started");
    if (!code_matches(f.pending_secret, *code)) return error_reply(400, "invalid code");
    // Moves the confirmed secret into use and empties the pending one in one step; totp_code and
    // totp_verify rely on secret from here on.
    f.secret = std::exchange(f.pending_secret, {});
    f.enabled = true;
    return Reply::json(200, {{"enabled", true}});
}

// Needs a current code, so a session token alone can't switch the factor off.
Reply AccountRoutes::totp_disable(const std::string& user, const Request& request) {
    auto code = string_member(request.json(), "code");
    if (!code) return error_reply(400, "code required");
    std::lock_guard lock(mu_);
    SecondFactor& f = factors_[user];
    if (!f.enabled) return error_reply(400, "2fa not enabled");
    if (!code_matches(f.secret, *code)) return error_reply(400, "invalid code");
    // Drops the secret as well as the flag, so enabling again requires a new totp_setup.
    f = SecondFactor{};
    return Reply::json(200, {{"enabled", false}});
}

Reply AccountRoutes::list_sessions(const std::string& user, const std::string& current, const TokenTable& tokens) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [token, pk] : tokens) {
        if (pk == user) list.push_back({{"current", token == current}, {"token", token}});
    }
    return Reply::json(200, list);
}

// The slash check applies to the raw segment, before percent-decoding. A token of another user
// gets the same 404 as an unknown one. The caller may revoke the session it is using.
Reply AccountRoutes::revoke_session(const std::string& user, const std::string& segment, TokenTable& tokens) {
    if (segment.empty() || segment.find('/') != std::string::npos) return error_reply(404, "not found");
    auto it = tokens.find(percent_decode(segment));
    if (it == tokens.end() || it->second != user) return error_reply(404, "session not found");
    tokens.erase(it);
    Reply done;
    done.status = 204;
    return done;
}

// Signs the user out everywhere except in the session making the request, and reports how many
// were ended.
Reply AccountRoutes::revoke_all_sessions(const std::string& user, const std::string& current, TokenTable& tokens) {
    int revoked = 0;
    // The step is left out of the loop header because erase already returns the next entry;
    // advancing after it as well would skip one.
    for (auto it = tokens.begin(); it != tokens.end();) {
        if (it->second == user && it->first != current) {
            it = tokens.erase(it);
            ++revoked;
        } else {
            ++it;
        }
    }
    return Reply::json(200, {{"revoked", revoked}});
}

}  // namespace tarnik::fake
