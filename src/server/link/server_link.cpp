#include "server/link/server_link.h"

#include <algorithm>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async_runtime.h"
#include "common/fatal.h"
#include "common/log.h"
#include "crypto/identity.h"
#include "server/link/challenge_login.h"
#include "server/transport/rest.h"
#include "server/transport/ws_queue.h"

namespace tarnik {
namespace {

std::chrono::seconds doubled(std::chrono::seconds delay, std::chrono::seconds max) {
    return std::min(delay * 2, max);
}

void emit(LinkHost& host, const char* event, const nlohmann::json& payload = nullptr) {
    if (host.emit) host.emit(event, payload);
}

void connecting(LinkHost& host, std::chrono::seconds delay) {
    emit(host, kServerConnectingEvent, nlohmann::json{{"retry_in", delay.count()}});
}

// The only writer of the connection. A failed send marks the link down (while this is still
// the current connection) and closes it, so that the reader ends too.
asio::awaitable<void> ws_writer(std::shared_ptr<WsQueue> queue, std::shared_ptr<WsTransport> transport,
                                std::shared_ptr<ServerClient> client, std::uint64_t connection) {
    while (auto message = co_await queue->receive()) {
        auto sent = co_await transport->write(std::move(*message));
        if (!sent) {
            log::server().debug("Server WS send failed: {}", sent.error());
            if (connection_is_current(*client, connection)) client->ws_connected->store(false);
            transport->close();
            co_return;
        }
    }
}

// Pings at each interval and ends a connection from which nothing has arrived since the last
// ping, so that a link lost without a close (a dropped route, a sleeping laptop) is noticed.
asio::awaitable<void> ws_watchdog(std::shared_ptr<LinkHost> host, std::shared_ptr<WsQueue> queue,
                                  std::shared_ptr<WsTransport> transport) {
    std::uint64_t seen = transport->frames_seen();
    bool ping_pending = false;
    for (;;) {
        co_await async_sleep(*host->clock, host->timings.ping_interval);
        if (!transport->is_open()) co_return;
        const std::uint64_t now = transport->frames_seen();
        if (ping_pending && now == seen) {
            log::server().warn("Server WS: no answer to ping — closing the connection");
            transport->close();
            co_return;
        }
        seen = now;
        ping_pending = queue->push(WsMessage{WsMessage::Kind::ping, "tarnik"});
        if (!ping_pending) co_return;
    }
}

}  // namespace

void spawn_link_task(const asio::any_io_executor& executor, asio::awaitable<void> task) {
    asio::co_spawn(executor, std::move(task), [](std::exception_ptr ex) {
        stop_on_escaped_exception(ex, "unknown exception in a server link task");
    });
}

std::string socket_url(const ServerClient& client, std::string_view token) {
    return client.endpoints().ws_url + "?token=" + percent_encode_query_value(token);
}

void spawn_server_ws(std::shared_ptr<LinkHost> host, std::string token, std::shared_ptr<ServerClient> client,
                     std::uint64_t session) {
    auto executor = client->executor();
    spawn_link_task(executor, run_server_ws(std::move(host), std::move(token), std::move(client), session));
}

asio::awaitable<void> run_server_ws(std::shared_ptr<LinkHost> host, std::string token,
                                    std::shared_ptr<ServerClient> client, std::uint64_t session) {
    auto& log = log::server();
    log.info("Connecting server WS...");
    auto connector = host->connector
                         ? host->connector(*client)
                         : make_ws_connector(client->executor(), WsConnectorConfig{client->endpoints().ca_file});
    auto opened = co_await connector->connect(socket_url(*client, token));
    if (!session_is_current(*client, session)) {
        if (opened) (*opened)->close();
        co_return;
    }
    if (!opened) {
        log.warn("Server WS connect failed: {} — retry in {}s", opened.error(),
                 host->timings.after_connect_failure.count());
        co_await async_sleep(*host->clock, host->timings.after_connect_failure);
        if (session_is_current(*client, session)) co_await reauth_loop(host, client, session);
        co_return;
    }
    std::shared_ptr<WsTransport> transport = std::move(*opened);
    auto queue = std::make_shared<WsQueue>(client->executor());
    auto connection = attach_connection(*client, session, transport, queue);
    if (!connection) {
        transport->close();
        co_return;
    }
    emit(*host, kServerConnectedEvent);
    log.info("Server WS connected");
    spawn_link_task(client->executor(), ws_writer(queue, transport, client, *connection));
    spawn_link_task(client->executor(), ws_watchdog(host, queue, transport));

    for (;;) {
        WsIncoming in = co_await transport->read();
        if (in.kind == WsIncoming::Kind::closed) break;
        if (in.kind == WsIncoming::Kind::text && host->handle_frame) host->handle_frame(in.data);
        // Real time, whatever the host's clock: this only paces the reader behind the work.
        while (host->frames_waiting && host->frames_waiting()) {
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
            co_await pause.async_wait(asio::use_awaitable);
        }
    }

    const bool was_current = detach_connection(*client, *connection);
    transport->close();
    queue->close();
    // Ended by a disconnect, a sign-out or a newer connection: whoever did that owns the link.
    if (!was_current || !session_is_current(*client, session)) co_return;
    log.info("Server WS disconnected — reconnecting in {}s", host->timings.after_disconnect.count());
    emit(*host, kServerDisconnectedEvent);
    co_await async_sleep(*host->clock, host->timings.after_disconnect);
    if (session_is_current(*client, session)) co_await reauth_loop(host, client, session);
}

namespace {

// What sets the start-up login apart from the re-login after a lost connection.
struct LoginRetry {
    std::chrono::seconds first_delay;
    // The start-up loop ends once a socket is up (an on-demand login may have opened one).
    bool stop_when_connected = false;
    // Only a start-up login keeps its token in the settings (LinkHost::save_token).
    bool save_token = false;
    spdlog::logger* log = nullptr;
    const char* what = "";  // names the login in the log lines: "auth", "re-auth"
};

// Logs in with `keys` until a login succeeds (then starts the socket task) or the session
// ends; after each failure it emits "server-connecting" and waits, the delay doubling from
// `first_delay` up to the host's maximum.
asio::awaitable<void> login_until_linked(std::shared_ptr<LinkHost> host, std::shared_ptr<ServerClient> client,
                                         IdentityKeyPair keys, std::uint64_t session, LoginRetry retry) {
    auto delay = retry.first_delay;
    for (;;) {
        if (!session_is_current(*client, session)) co_return;
        if (retry.stop_when_connected && client->ws_connected->load()) co_return;
        auto token = co_await challenge_login(client, keys, session);
        if (!session_is_current(*client, session)) co_return;
        if (token) {
            if (retry.save_token && host->save_token) host->save_token(*token);
            retry.log->info("Server {} OK", retry.what);
            emit(*host, kServerAuthenticatedEvent);
            spawn_server_ws(host, *token, client, session);
            co_return;
        }
        retry.log->warn("Server {} failed (retry in {}s): {}", retry.what, delay.count(), token.error());
        connecting(*host, delay);
        co_await async_sleep(*host->clock, delay);
        delay = doubled(delay, host->timings.retry_max);
    }
}

}  // namespace

asio::awaitable<void> server_auth_loop(std::shared_ptr<LinkHost> host, std::shared_ptr<ServerClient> client,
                                       IdentityKeyPair keys, std::uint64_t session) {
    const LoginRetry retry{.first_delay = host->timings.auth_first,
                           .stop_when_connected = true,
                           .save_token = true,
                           .log = &log::app(),
                           .what = "auth"};
    co_await login_until_linked(std::move(host), std::move(client), std::move(keys), session, retry);
}

asio::awaitable<void> reauth_loop(std::shared_ptr<LinkHost> host, std::shared_ptr<ServerClient> client,
                                  std::uint64_t session) {
    std::optional<IdentityKeyPair> keys = client->reauth_identity->get();
    // A session opened by e-mail for another account is not renewed with this key pair.
    const bool other_account = keys && client->session_origin->load() == SessionOrigin::email_login &&
                               client->user_public_key->get() != std::optional<std::string>(public_key_text(*keys));
    if (!keys || other_account) {
        if (host->login_required) host->login_required(*client);
        co_return;
    }
    const LoginRetry retry{.first_delay = host->timings.reauth_first, .log = &log::server(), .what = "re-auth"};
    co_await login_until_linked(std::move(host), std::move(client), std::move(*keys), session, retry);
}

bool ws_send(const ServerClient& client, std::string_view type, const nlohmann::json& payload) {
    nlohmann::json frame{{"payload", payload}, {"type", type}};
    std::string text = json_body_text(frame);
    return client.ws_sender->with([&](std::shared_ptr<WsQueue>& sender) {
        return sender && sender->push(WsMessage{WsMessage::Kind::text, std::move(text)});
    });
}

}  // namespace tarnik
