#pragma once
// The login loops and the socket link: after each login one task owns one WebSocket
// connection, reads its frames and hands them to the server-event dispatcher, while a writer
// task sends what the rest of the program queues. When the connection fails or ends, the task
// logs in again with the kept key pair and starts the next connection. Every delay runs on the
// host's clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "crypto/identity_types.h"
#include "server/transport/server_client.h"
#include "server/transport/ws_transport.h"

namespace tarnik {

inline constexpr const char* kServerConnectingEvent = "server-connecting";
inline constexpr const char* kServerAuthenticatedEvent = "server-authenticated";
inline constexpr const char* kServerConnectedEvent = "server-connected";
inline constexpr const char* kServerDisconnectedEvent = "server-disconnected";

struct LinkTimings {
    std::chrono::seconds auth_first{5};
    std::chrono::seconds reauth_first{10};
    std::chrono::seconds retry_max{60};
    std::chrono::seconds after_connect_failure{15};
    std::chrono::seconds after_disconnect{10};
    // The client pings when this much time has passed; a connection from which nothing at
    // all (a pong or any other frame) has arrived for one more interval is taken for dead.
    std::chrono::seconds ping_interval{20};
};

// What the loops and the socket task need of the running program.
struct LinkHost {
    Clock* clock = nullptr;
    std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
    // Keeps the token of a start-up or on-demand login in the setting "server_token".
    std::function<void(const std::string& token)> save_token;
    // Takes each text frame, in order (the receive pipeline, or the dispatcher inline).
    std::function<void(const std::string& text)> handle_frame;
    // While this says so the reader takes no further frame: the frames handed over are still
    // being handled, and the socket's own flow control holds the sender back meanwhile.
    std::function<bool()> frames_waiting;
    // A lost session that cannot be renewed (no key pair kept, e.g. after an e-mail login):
    // the interface is told that a new login is needed.
    std::function<void(const ServerClient& client)> login_required;
    // Unset: the TLS WebSocket client with the client's extra CA.
    std::function<std::shared_ptr<WsConnector>(const ServerClient&)> connector;
    LinkTimings timings;
};

// The socket URL: the configured WebSocket URL, "?token=" and the token as a query value.
// It carries the token: it is never logged or put into an error text.
std::string socket_url(const ServerClient& client, std::string_view token);

// Starts one connection task for `session` and returns at once.
void spawn_server_ws(std::shared_ptr<LinkHost> host, std::string token, std::shared_ptr<ServerClient> client,
                     std::uint64_t session);
asio::awaitable<void> run_server_ws(std::shared_ptr<LinkHost> host, std::string token,
                                    std::shared_ptr<ServerClient> client, std::uint64_t session);

// The start-up loop: 5 s, doubling to 60 s, until a login succeeds, the socket is up or the
// session ends.
asio::awaitable<void> server_auth_loop(std::shared_ptr<LinkHost> host, std::shared_ptr<ServerClient> client,
                                       IdentityKeyPair keys, std::uint64_t session);
// After a lost connection: with the kept key pair, 10 s doubling to 60 s. Without one, or when
// the session was opened by an e-mail login for another key than the kept one, it reports that
// a new login is needed and ends.
asio::awaitable<void> reauth_loop(std::shared_ptr<LinkHost> host, std::shared_ptr<ServerClient> client,
                                  std::uint64_t session);

// Queues the frame {"payload": payload, "type": type} on the live connection. False when no
// connection is up (the frame is dropped).
bool ws_send(const ServerClient& client, std::string_view type, const nlohmann::json& payload);

// Runs a task of the link on `executor`; an exception escaping it is a fatal stop.
void spawn_link_task(const asio::any_io_executor& executor, asio::awaitable<void> task);

}  // namespace tarnik
