#pragma once
// Logins by e-mail address or user name and password, account registration and the TOTP step
// of a held-back login (server_email_login, server_email_register, server_totp_verify), and
// the account's second-factor and session commands (server_totp_*, server_*session*).
//
// Every one is a single REST request whose JSON reply goes back to the interface as it
// stands, whatever the status: the interface tells a refusal by its keys ("error",
// "totp_required", "user"). Only a failure to make the request or a body that is not JSON is
// an error of the command.
//
// Built into the app library beside the command table, since the commands reach AppState.
#include <memory>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/command_table.h"
#include "server/transport/server_client.h"

namespace tarnik {

inline constexpr std::string_view kEmailLoginPath = "/api/v1/auth/email/login";
inline constexpr std::string_view kEmailRegisterPath = "/api/v1/auth/email/register";
inline constexpr std::string_view kTotpVerifyPath = "/api/v1/auth/totp/verify";

inline constexpr std::string_view kTotpSetupPath = "/api/v1/me/2fa/setup";
inline constexpr std::string_view kTotpEnablePath = "/api/v1/me/2fa/enable";
inline constexpr std::string_view kTotpPath = "/api/v1/me/2fa";
inline constexpr std::string_view kTotpStatusPath = "/api/v1/me/2fa/status";
inline constexpr std::string_view kSessionsPath = "/api/v1/me/sessions";

// The setting that receives the token of every login that opens a session from a command.
inline constexpr const char* kServerTokenSetting = "server_token";

// An empty session token would address the session list itself ("/api/v1/me/sessions/"),
// which a server may well read as the whole list; it is refused before anything is sent.
inline constexpr std::string_view kEmptySessionToken = "Session token must not be empty";

// Told to the interface when the link has lost its session and cannot renew it by itself
// (no key pair kept: the session came from an e-mail, registration or TOTP login). Payload:
// {"origin": "email_login" | "challenge_login" | "none"}, how the lost session was opened.
inline constexpr const char* kServerLoginRequired = "server-login-required";

// A new server client: the setup hook's when set (tests point it at their server), else one
// for the configured server.
std::shared_ptr<ServerClient> make_server_client(App& app);

// For the link: call when a session is lost and session_renewable() is false, instead of
// ending quietly. Logs (no token) and emits "server-login-required" on the main loop.
void report_login_required(App& app, const ServerClient& client);

void register_email_login_commands(CommandTable& table);  // server/link/email_login.cpp
void register_account_commands(CommandTable& table);      // server/link/account_commands.cpp

}  // namespace tarnik
