// The account's second factor and sessions: each command is one authenticated request through
// the shared client, and the server's JSON reply is the command's value. Nothing is kept here;
// the server holds all of it.
#include <optional>
#include <string>
#include <utility>

#include "server/link/email_login.h"
#include "server/transport/rest.h"

namespace tarnik {
namespace {

// Callers build the call as a named value before awaiting: g++ 12 destroys a braced
// temporary in a co_await operand twice.
struct AccountCall {
    const char* method;
    std::string path;             // already encoded
    std::optional<Json> body;
    // A revoke that the server confirms with a 2xx and no body (204) has done what was asked.
    bool empty_success = false;
    // Set when an argument cannot be sent; reported once the client and token are known to be
    // there, so that those two texts come first as for every other command.
    std::string_view argument_error = {};
    // The argument whose text the body carries as a secret (a second-factor code): the body
    // and the argument are wiped once the request is over.
    std::string_view secret_arg = {};
};

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

asio::awaitable<CommandResult> account_request(CommandContext ctx, AccountCall call) {
    std::shared_ptr<ServerClient> client = ctx.shared().server_client.get();
    if (!client) co_return fail(std::string(kNotConnected));
    std::optional<std::string> token = co_await read_session_token(*client);
    if (!token) co_return fail(std::string(kNotAuthenticated));
    if (!call.argument_error.empty()) co_return fail(std::string(call.argument_error));

    std::string method = call.method;
    HttpResult outcome;
    if (!call.secret_arg.empty() && call.body) {
        outcome = co_await client->request_secret(std::move(method), std::move(call.path), *call.body, std::move(token));
        wipe_secret(ctx.args().text(call.secret_arg));
    } else {
        outcome = co_await client->request(std::move(method), std::move(call.path), std::move(call.body),
                                           std::move(token));
    }
    if (call.empty_success && outcome && !outcome->body_error && outcome->status >= 200 && outcome->status <= 299 &&
        blank(outcome->body)) {
        co_return OrderedJson();
    }
    TARNIK_CO_TRY_ASSIGN(auto reply, pass_through_ordered_result(outcome));
    co_return std::move(reply);
}

Json code_body(const CommandContext& ctx) {
    return Json{{"code", ctx.args().text("code")}};
}

asio::awaitable<CommandResult> server_totp_setup(CommandContext ctx) {
    AccountCall call{"POST", std::string(kTotpSetupPath), std::nullopt};
    co_return co_await account_request(ctx, std::move(call));
}

asio::awaitable<CommandResult> server_totp_enable(CommandContext ctx) {
    AccountCall call{"POST", std::string(kTotpEnablePath), code_body(ctx)};
    call.secret_arg = "code";
    co_return co_await account_request(ctx, std::move(call));
}

// The code travels in the body of the DELETE as well.
asio::awaitable<CommandResult> server_totp_disable(CommandContext ctx) {
    AccountCall call{"DELETE", std::string(kTotpPath), code_body(ctx)};
    call.secret_arg = "code";
    co_return co_await account_request(ctx, std::move(call));
}

asio::awaitable<CommandResult> server_totp_status(CommandContext ctx) {
    AccountCall call{"GET", std::string(kTotpStatusPath), std::nullopt};
    co_return co_await account_request(ctx, std::move(call));
}

asio::awaitable<CommandResult> server_list_sessions(CommandContext ctx) {
    AccountCall call{"GET", std::string(kSessionsPath), std::nullopt};
    co_return co_await account_request(ctx, std::move(call));
}

asio::awaitable<CommandResult> server_revoke_session(CommandContext ctx) {
    const std::string& session = ctx.args().text("sessionToken");
    std::string path = std::string(kSessionsPath) + "/" + percent_encode_segment(session);
    AccountCall call{"DELETE", std::move(path), std::nullopt, true,
                     session.empty() ? kEmptySessionToken : std::string_view()};
    co_return co_await account_request(ctx, std::move(call));
}

asio::awaitable<CommandResult> server_revoke_all_sessions(CommandContext ctx) {
    AccountCall call{"DELETE", std::string(kSessionsPath), std::nullopt, true};
    co_return co_await account_request(ctx, std::move(call));
}

}  // namespace

void register_account_commands(CommandTable& table) {
    table.add(Command::coroutine("server_totp_setup", {}, server_totp_setup));
    table.add(Command::coroutine("server_totp_enable", {{"code", ArgType::text}}, server_totp_enable));
    table.add(Command::coroutine("server_totp_disable", {{"code", ArgType::text}}, server_totp_disable));
    table.add(Command::coroutine("server_totp_status", {}, server_totp_status));
    table.add(Command::coroutine("server_list_sessions", {}, server_list_sessions));
    table.add(Command::coroutine("server_revoke_session", {{"sessionToken", ArgType::text}}, server_revoke_session));
    table.add(Command::coroutine("server_revoke_all_sessions", {}, server_revoke_all_sessions));
}

}  // namespace tarnik
