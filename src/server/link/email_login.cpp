#include "server/link/email_login.h"

#include <optional>
#include <utility>

#include "common/log.h"

namespace tarnik {
namespace {

// The member `name` of an object when it is a JSON string.
const std::string* string_at(const OrderedJson& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// "user" / "public_key" of a login reply; the empty text when either is missing or ill-typed.
std::string reply_user_public_key(const OrderedJson& reply) {
    if (!reply.is_object()) return {};
    auto user = reply.find("user");
    if (user == reply.end()) return {};
    const std::string* pk = string_at(*user, "public_key");
    return pk ? *pk : std::string();
}

const char* origin_text(SessionOrigin origin) {
    switch (origin) {
        case SessionOrigin::challenge_login: return "challenge_login";
        case SessionOrigin::email_login: return "email_login";
        case SessionOrigin::none: break;
    }
    return "none";
}

// One e-mail login request. `fixed_public_key` is the key the session is stored under when
// the command knows it (registration); otherwise the reply's user key is taken. The body
// carries a password or a code: it, and the argument `secret_arg` it came from, are wiped
// once the request is over.
asio::awaitable<CommandResult> email_login_request(CommandContext ctx, std::string_view command, std::string_view path,
                                                   Json body, std::optional<std::string> fixed_public_key,
                                                   std::string_view secret_arg) {
    App& app = ctx.application();
    AppState& state = ctx.shared();

    // The request goes through the shared client when there is one. Before the first login
    // there is none: a fresh one is made the same way (same certificate checks, same 20 s
    // limit on the whole exchange) and becomes the shared client if this login opens a session.
    std::shared_ptr<ServerClient> sender = state.server_client.get();
    const bool fresh = !sender;
    if (fresh) sender = make_server_client(app);

    std::optional<std::string> no_bearer;
    std::string method = "POST";
    std::string target(path);
    HttpResult outcome = co_await sender->request_secret(std::move(method), std::move(target), body, no_bearer);
    wipe_secret(ctx.args().text(secret_arg));
    auto reply = pass_through_ordered_result(outcome);
    TARNIK_CO_TRY(reply);

    const std::string* token = string_at(*reply, "token");
    if (!token) co_return std::move(*reply);
    state.unregistered_identity.set(std::nullopt);
    std::string public_key = fixed_public_key ? std::move(*fixed_public_key) : reply_user_public_key(*reply);

    std::shared_ptr<ServerClient> client;
    {
        auto slot = state.server_client.lock();
        if (!*slot) *slot = fresh ? sender : make_server_client(app);
        client = *slot;
    }
    std::string token_text = *token;
    co_await set_server_credentials(*client, token_text, std::move(public_key));
    client->session_origin->store(SessionOrigin::email_login);
    {
        // The login counts even when the setting cannot be written.
        auto db = state.db.lock();
        (void)db->set_setting(kServerTokenSetting, *token);
    }
    log::app().info("Server {} OK", command);
    if (app.hooks().run_server_ws) app.hooks().run_server_ws(app, client, *token);
    co_return std::move(*reply);
}

asio::awaitable<CommandResult> server_email_login(CommandContext ctx) {
    const CommandArgs& a = ctx.args();
    Json body{{"email_or_username", a.text("emailOrUsername")}, {"password", a.text("password")}};
    std::optional<std::string> key_from_reply;
    co_return co_await email_login_request(ctx, "e-mail login", kEmailLoginPath, std::move(body),
                                           std::move(key_from_reply), "password");
}

// A sign-up makes the identity first and registers it next. When the server does not take
// it (a refusal, or no answer), the identity made for it is taken back as sign_out would, so
// that the page is not left with keys no account knows. Only an identity created in this run
// and never accepted by a server goes: an identity in use is never signed out by a refusal.
void take_back_unregistered_identity(App& app, AppState& state, const std::string& public_key) {
    if (public_key.empty() || state.unregistered_identity.get() != public_key) return;
    bool taken = false;
    {
        auto db = state.db.lock();
        auto profile = state.own_profile.get();
        if (profile && profile->public_key == public_key && db->set_setting("nickname", "")) {
            state.own_profile.set(std::nullopt);
            state.identity.set(std::nullopt);
            taken = true;
        }
    }
    state.unregistered_identity.set(std::nullopt);
    if (!taken) return;
    log::app().info("Registration not accepted; the identity made for it was taken back");
    if (app.hooks().stop_server_session) app.hooks().stop_server_session(app);
}

asio::awaitable<CommandResult> server_email_register(CommandContext ctx) {
    const CommandArgs& a = ctx.args();
    Json body{{"email", a.text("email")},
              {"password", a.text("password")},
              {"public_key", a.text("pk")},
              {"username", a.text("username")}};
    const std::string pk = a.text("pk");
    std::optional<std::string> key = pk;
    CommandResult result = co_await email_login_request(ctx, "registration", kEmailRegisterPath, std::move(body),
                                                        std::move(key), "password");
    const bool registered = result && result->is_object() && string_at(*result, "token");
    if (!registered) take_back_unregistered_identity(ctx.application(), ctx.shared(), pk);
    co_return result;
}

asio::awaitable<CommandResult> server_totp_verify(CommandContext ctx) {
    const CommandArgs& a = ctx.args();
    Json body{{"code", a.text("code")}, {"temp_token", a.text("tempToken")}};
    std::optional<std::string> key_from_reply;
    co_return co_await email_login_request(ctx, "TOTP login", kTotpVerifyPath, std::move(body),
                                           std::move(key_from_reply), "code");
}

}  // namespace

std::shared_ptr<ServerClient> make_server_client(App& app) {
    if (app.hooks().new_server_client) return app.hooks().new_server_client(app);
    return new_server_client(app.runtime().executor());
}

void report_login_required(App& app, const ServerClient& client) {
    const SessionOrigin origin = client.session_origin->load();
    log::server().info("Server session lost; it cannot be renewed without a new login ({})", origin_text(origin));
    Json payload{{"origin", origin_text(origin)}};
    app.shell().post([&app, payload = std::move(payload)] { app.events().emit(kServerLoginRequired, payload); });
}

void register_email_login_commands(CommandTable& table) {
    table.add(Command::coroutine("server_email_login",
                                 {{"emailOrUsername", ArgType::text}, {"password", ArgType::text}},
                                 server_email_login));
    table.add(Command::coroutine(
        "server_email_register",
        {{"pk", ArgType::text}, {"email", ArgType::text}, {"username", ArgType::text}, {"password", ArgType::text}},
        server_email_register));
    table.add(Command::coroutine("server_totp_verify", {{"tempToken", ArgType::text}, {"code", ArgType::text}},
                                 server_totp_verify));
}

}  // namespace tarnik
