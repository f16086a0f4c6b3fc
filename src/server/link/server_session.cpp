/*
 * Serves the interface's link commands and starts and stops the server session. All of it works on
 * the one client kept in the app state: connecting creates it on demand, while status, disconnect
 * and call signals only look for it. A session number read from that client goes into the login
 * loop and the socket task, which give up once it is no longer current. app_link_host ties those
 * tasks to the app and gives them a receive pipeline for the frames they read.
 */
#include "server/link/server_session.h"

#include "common/log.h"
#include "crypto/envelope.h"
#include "server/link/challenge_login.h"
#include "server/link/receive_pipeline.h"
#include "server/records/records.h"
#include "server/link/server_events.h"

namespace tarnik {
namespace {

std::shared_ptr<ServerClient> existing_client(AppState& state) { return state.server_client.get(); }

std::shared_ptr<ServerClient> client_or_new(App& app) {
    AppState& state = app.require_state();
    // The slot stays locked from the look to the store, so two commands arriving together get the
    // same client instead of one each.
    auto slot = state.server_client.lock();
    if (!*slot) *slot = app.hooks().new_server_client ? app.hooks().new_server_client(app) : app_new_server_client(app);
    return *slot;
}

asio::awaitable<CommandResult> server_connect(CommandContext ctx) {
    App& app = ctx.application();
    std::optional<IdentityKeyPair> keys = ctx.shared().identity.get();
    if (!keys) co_return fail(std::string(kNoIdentity));
    auto client = client_or_new(app);
    // Taken before the first await: if the session ends during the login, the socket task finds
    // this number outdated and closes its socket instead of attaching it.
    const std::uint64_t session = current_session(*client);
    auto token = co_await challenge_login(client, *keys, session);
    TARNIK_CO_TRY(token);
    auto host = app_link_host(app);
    host->save_token(*token);
    spawn_server_ws(host, *token, client, session);
    co_return OrderedJson(*token);
}

CommandResult server_disconnect(const CommandContext& ctx) {
    if (auto client = existing_client(ctx.shared())) end_server_session(*client, false);
    // Emitted even when there was no client, unlike in stop_server_session, which emits only if
    // end_server_session returns true.
    ctx.application().events().emit(kServerDisconnectedEvent, nullptr);
    return OrderedJson();
}

asio::awaitable<CommandResult> server_status(CommandContext ctx) {
    ServerStatus status;
    if (auto client = existing_client(ctx.shared())) {
        // This await may suspend, so the two values below are read afterwards and show the state
        // at that later moment. With no client, the status keeps its defaults.
        status.authenticated = (co_await read_session_token(*client)).has_value();
        status.public_key = client->user_public_key->get();
        status.connected = client->ws_connected->load();
    }
    co_return status.to_json();
}

// A call signal goes over the socket only; without a live link it cannot be queued and the
// caller is told so, instead of waiting for an answer that will never come.
asio::awaitable<CommandResult> send_call_frame(const CommandContext& ctx, std::string_view type,
                                               nlohmann::json payload) {
    auto client = existing_client(ctx.shared());
    // Success means only that the frame was queued for the socket's writer, not that it was sent.
    // The reference to ctx stays valid because each caller holds the context in its own coroutine
    // frame and awaits at once.
    if (!client || !ws_send(*client, type, payload)) co_return fail(std::string(kNotConnectedToServer));
    co_return OrderedJson();
}

// Payloads are built before the await: GCC 12 miscompiles an initializer list's array
// inside a co_await expression.
asio::awaitable<CommandResult> send_call_invite(CommandContext ctx) {
    const auto& a = ctx.args();
    nlohmann::json payload{{"call_type", a.text("callType")}, {"data", a.json("offer")}, {"to_pk", a.text("toPk")}};
    co_return co_await send_call_frame(ctx, "call_invite", std::move(payload));
}

asio::awaitable<CommandResult> send_call_answer(CommandContext ctx) {
    const auto& a = ctx.args();
    nlohmann::json payload{{"data", a.json("answer")}, {"to_pk", a.text("toPk")}};
    co_return co_await send_call_frame(ctx, "call_answer", std::move(payload));
}

asio::awaitable<CommandResult> send_call_ice(CommandContext ctx) {
    const auto& a = ctx.args();
    nlohmann::json payload{{"data", a.json("candidate")}, {"to_pk", a.text("toPk")}};
    co_return co_await send_call_frame(ctx, "call_ice", std::move(payload));
}

asio::awaitable<CommandResult> send_call_hangup(CommandContext ctx) {
    const auto& a = ctx.args();
    nlohmann::json payload{{"reason", a.text("reason")}, {"to_pk", a.text("toPk")}};
    co_return co_await send_call_frame(ctx, "call_hangup", std::move(payload));
}

}  // namespace

// The callbacks hold the app by reference, so it must outlive the host and every task that shares
// it. A reconnect passes the same host on, so the pipeline's frame order and flood limits carry
// over from one connection to the next.
std::shared_ptr<LinkHost> app_link_host(App& app) {
    auto host = std::make_shared<LinkHost>();
    host->clock = &app.clock();
    host->emit = [&app](const std::string& event, const nlohmann::json& payload) { app.events().emit(event, payload); };
    host->save_token = [&app](const std::string& token) {
        AppState& state = app.require_state();
        auto db = state.db.lock();
        (void)db->set_setting(std::string(kServerTokenSetting), token);
    };
    host->login_required = [&app](const ServerClient& client) { report_login_required(app, client); };
    auto pipeline = std::make_shared<ReceivePipeline>(app, app.runtime().executor());
    host->handle_frame = [pipeline](const std::string& text) { pipeline->push(text); };
    // Full at 2048 frames or 67,108,864 bytes, whichever comes first: 32 waiting frames of 2 MiB
    // are enough. The reader then checks again every 2 ms.
    host->frames_waiting = [pipeline] { return pipeline->full(); };
    return host;
}

std::shared_ptr<ServerClient> app_new_server_client(App& app) {
    return new_server_client(app.runtime().executor());
}

void start_server_session(App& app, std::shared_ptr<ServerClient> client, IdentityKeyPair keys) {
    // An identity change ends the former identity's session before the new one logs in.
    if (end_server_session(*client, true)) app.events().emit(kServerDisconnectedEvent, nullptr);
    // Must follow the call above, since a number read earlier would belong to the session just
    // ended and the login loop would quit at once. With the default timings, failed logins are
    // followed by waits of 5, 10, 20, 40 and then 60 s.
    const std::uint64_t session = current_session(*client);
    spawn_link_task(client->executor(), server_auth_loop(app_link_host(app), client, std::move(keys), session));
}

void stop_server_session(App& app) {
    AppState* state = app.state();
    if (!state) return;
    auto client = existing_client(*state);
    if (client && end_server_session(*client, true)) app.events().emit(kServerDisconnectedEvent, nullptr);
}

// The argument names declared here are the keys the handlers read from ctx.args(), so a rename has
// to be made in both places.
void register_link_commands(CommandTable& table) {
    table.add(Command::coroutine("server_connect", {}, server_connect));
    table.add(Command::sync("server_disconnect", {}, server_disconnect));
    table.add(Command::coroutine("server_status", {}, server_status));
    table.add(Command::coroutine(
        "send_call_invite", {{"toPk", ArgType::text}, {"callType", ArgType::text}, {"offer", ArgType::json}},
        send_call_invite));
    table.add(Command::coroutine("send_call_answer", {{"toPk", ArgType::text}, {"answer", ArgType::json}},
                                 send_call_answer));
    table.add(Command::coroutine("send_call_ice", {{"toPk", ArgType::text}, {"candidate", ArgType::json}},
                                 send_call_ice));
    table.add(Command::coroutine("send_call_hangup", {{"toPk", ArgType::text}, {"reason", ArgType::text}},
                                 send_call_hangup));
}

}  // namespace tarnik
