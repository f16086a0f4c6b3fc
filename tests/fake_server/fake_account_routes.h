#pragma once
// E-mail accounts, the TOTP second factor and the session list of the fake server: logins by
// e-mail or user name and password, registration, the TOTP step of a held-back login, and the
// authenticated /api/v1/me/2fa and /api/v1/me/sessions routes.
//
// Sessions are the fake server's one token table (token -> public key), so a session opened
// here also opens sockets and authenticates every other route, and revoking one ends it
// everywhere. TOTP codes are real (HMAC-SHA1, 30 s steps, 6 digits, one step of drift).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_server.h"

namespace tarnik::fake {

class AccountRoutes {
public:
    using TokenTable = std::map<std::string, std::string>;  // token -> public key

    // The reply for one of this file's routes; none for any other path. Called with the
    // owner's lock held, which also guards `tokens`.
    std::optional<Reply> route(const Request& request, TokenTable& tokens);

    void add_account(FakeServer::EmailAccount account);
    // The code valid now for the user's enabled secret, else the pending one; empty when none.
    std::string totp_code(const std::string& public_key) const;
    bool totp_enabled(const std::string& public_key) const;

private:
    struct Account {
        FakeServer::EmailAccount data;
    };
    struct SecondFactor {
        std::string pending_secret;  // Base32, from setup until enabled
        std::string secret;          // Base32, while enabled
        bool enabled = false;
    };

    Reply email_login(const Request& request, TokenTable& tokens);
    Reply email_register(const Request& request, TokenTable& tokens);
    Reply totp_verify(const Request& request, TokenTable& tokens);
    Reply totp_setup(const std::string& user);
    Reply totp_enable(const std::string& user, const Request& request);
    Reply totp_disable(const std::string& user, const Request& request);
    Reply list_sessions(const std::string& user, const std::string& current, const TokenTable& tokens);
    Reply revoke_session(const std::string& user, const std::string& segment, TokenTable& tokens);
    Reply revoke_all_sessions(const std::string& user, const std::string& current, TokenTable& tokens);

    const Account* find_account(const std::string& email_or_username) const;
    nlohmann::json user_json(const Account& account) const;
    bool code_matches(const std::string& secret, const std::string& code) const;

    mutable std::mutex mu_;
    std::vector<Account> accounts_;
    std::map<std::string, SecondFactor> factors_;  // by public key
    std::map<std::string, std::string> pending_logins_;  // temp token -> public key
};

// RFC 6238 code for a Base32 secret at a Unix time (exposed for the fake's own tests).
std::string totp_at(const std::string& base32_secret, std::int64_t unix_seconds);

}  // namespace tarnik::fake
