#pragma once
// The one shared object through which all traffic with the relay server goes: the HTTP client
// for the REST interface, the session (token, own public key, key pair kept for logging in
// again), the state of the one WebSocket link and the cache of direct-chat ids per peer.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/slot.h"
#include "crypto/identity_types.h"
#include "server/transport/http_client.h"
#include "server/transport/link_state.h"
#include "server/transport/ws_queue.h"

namespace tarnik {

inline constexpr std::chrono::seconds kRequestTimeout{20};

// Built-in location of the server; TARNIK_SERVER_URL, TARNIK_WS_URL and TARNIK_CA_FILE
// override it (self-hosting and tests).
inline constexpr std::string_view kDefaultServerUrl = "https://relay.tarnik.invalid";
inline constexpr std::string_view kDefaultWsUrl = "wss://relay.tarnik.invalid/ws";

inline constexpr std::string_view kNotConnectedToServer = "Not connected to server";
inline constexpr std::string_view kNotConnected = "Not connected";
inline constexpr std::string_view kNotAuthenticated = "Not authenticated";

// How the session now held was opened. A challenge login keeps its key pair for logging in
// again; an e-mail, registration or TOTP login keeps none, so the link cannot renew such a
// session by itself once it is lost.
enum class SessionOrigin { none, challenge_login, email_login };

struct ServerEndpoints {
    std::string rest_base_url{kDefaultServerUrl};  // scheme and host, no path, no trailing slash
    std::string ws_url{kDefaultWsUrl};             // wss URL whose path is "/ws"
    std::string ca_file;                           // extra trusted CA (PEM), empty for none
    std::chrono::milliseconds request_timeout{kRequestTimeout};

    // The defaults above with the environment's overrides applied.
    static ServerEndpoints from_env();
};

class ServerClient {
public:
    // `http` replaces the Beast client (tests); by default one is built from `endpoints`.
    ServerClient(asio::any_io_executor executor, ServerEndpoints endpoints,
                 std::shared_ptr<HttpClient> http = nullptr);

    // Fields, each its own shared cell so a task can hold one without the others.
    const std::shared_ptr<HttpClient> http_client;
    const std::shared_ptr<Slot<std::optional<std::string>, std::shared_mutex>> session_token;
    const std::shared_ptr<std::atomic<bool>> ws_connected;
    // The sending end of the live socket's queue; null while no socket is up.
    const std::shared_ptr<Slot<std::shared_ptr<WsQueue>>> ws_sender;
    // Peer public key text -> the server's id of the direct chat with that peer.
    const std::shared_ptr<Slot<std::map<std::string, std::string>>> peer_chat_ids;
    const std::shared_ptr<Slot<std::optional<std::string>, std::shared_mutex>> user_public_key;
    const std::shared_ptr<Slot<std::optional<IdentityKeyPair>, std::shared_mutex>> reauth_identity;
    // Which session and which socket connection own the link (server/transport/link_state.h).
    const std::shared_ptr<LinkControl> link;
    // Written by every login that stores a token (challenge login: challenge_login; e-mail,
    // registration and TOTP logins: email_login). Read by the link when a session is lost.
    const std::shared_ptr<std::atomic<SessionOrigin>> session_origin;

    const ServerEndpoints& endpoints() const { return endpoints_; }
    const asio::any_io_executor& executor() const { return executor_; }

    // One REST request: `path` starts with "/api/v1/" and has its values already encoded with
    // percent_encode_segment; `body` goes out as compact JSON with keys in byte order; a
    // bearer token adds the Authorization header.
    asio::awaitable<HttpResult> request(std::string method, std::string path, std::optional<nlohmann::json> body,
                                        std::optional<std::string> bearer_token) const;

    // The same for a body that carries a secret (a password, a second-factor code): the request
    // goes out as with request(), then every text in `body` and every copy made for sending is
    // overwritten. `body` must outlive the await.
    asio::awaitable<HttpResult> request_secret(std::string method, std::string path, nlohmann::json& body,
                                               std::optional<std::string> bearer_token) const;

    // The same with a body streamed from memory the caller keeps alive until the await ends
    // (uploads); the bearer token adds the Authorization header.
    asio::awaitable<HttpResult> request_streamed(std::string method, std::string path, StreamedBody body,
                                                 std::string bearer_token) const;

private:
    HttpResult with_url(HttpResult outcome, const std::string& method, const std::string& target) const;

    asio::any_io_executor executor_;
    ServerEndpoints endpoints_;
};

std::shared_ptr<ServerClient> new_server_client(asio::any_io_executor executor);
std::shared_ptr<ServerClient> new_server_client(asio::any_io_executor executor, ServerEndpoints endpoints);

// Copies the session token out under its read lock.
asio::awaitable<std::optional<std::string>> read_session_token(const ServerClient& client);

// Stores the token, then the public key, each under its own write lock.
asio::awaitable<void> set_server_credentials(const ServerClient& client, std::string token, std::string public_key);

// True when the link can log in again by itself after losing its socket: a key pair from a
// challenge login is kept. When false (a session opened by e-mail login on a device whose
// challenge login never succeeded in this process) a new login is needed; the link then calls
// report_login_required (server/link/email_login.h) rather than ending quietly.
bool session_renewable(const ServerClient& client);

// The HTTP client's own descriptions, the only texts of a failed exchange that the interface
// is shown. What the transport said in detail goes to the debug log, never into these.
inline constexpr std::string_view kSendError = "error sending request for url ({})";
inline constexpr std::string_view kDecodeError = "error decoding response body";
inline constexpr std::string_view kBodyError = "request or response body error";

// The description of a request that could not be sent or got no reply: kSendError with the
// request's URL, without prefix.
std::string to_error_text(const HttpError& error);

// Puts a JSON reader's description of an unreadable reply into the debug log, without the
// values it quotes.
void log_undecodable_reply(std::string_view detail);

// The texts through which a status-style call reports its failures. Each "{}" is filled in
// order: the send-failure and parse texts take the underlying message; the status text takes
// the status ("404 Not Found") and the body, or the body alone when `status_has_code` is false.
struct StatusStyleTexts {
    std::string_view send_failure;
    std::string_view status;
    std::string_view parse;
    bool status_has_code = true;
};

// Longest reply body (bytes) carried into an error text; a longer one is cut at a character
// boundary and ends in an ellipsis, so that a server cannot fill the interface with its page.
inline constexpr std::size_t kMaxReplyBodyInError = 1024;
// A reply body as it goes into an error text: lossy UTF-8, at most kMaxReplyBodyInError bytes.
std::string reply_body_for_error(std::string_view body);

// True when the JSON text nests arrays and objects deeper than the strict reader allows. A
// reply that does is refused before it is parsed: the tree would be walked recursively later
// (written out for the page), and a server must not be able to exhaust the stack that way.
bool json_too_deep(std::string_view text);

// Turns the outcome of a status-style call into its result: an error text, or for a 2xx reply
// the parsed body when `need_json` (null otherwise; the body is then ignored). A reply that
// cannot be read or parsed fills the parse text with kBodyError or kDecodeError.
Result<nlohmann::json> status_style_result(const HttpResult& outcome, const StatusStyleTexts& texts,
                                           bool need_json);

// The member `name` of a 2xx reply as text; `missing_text` when the reply is not an object or
// the member is absent or not a JSON string.
Result<std::string> string_member(const nlohmann::json& reply, std::string_view name, std::string_view missing_text);

// The challenge login's two calls, unauthenticated.
inline constexpr StatusStyleTexts kChallengeTexts{"Challenge request failed: {}", "Challenge error {}: {}",
                                                  "Challenge parse error: {}"};
inline constexpr std::string_view kNoChallenge = "No challenge in response";
inline constexpr StatusStyleTexts kVerifyTexts{"Verify request failed: {}", "Auth verify error {}: {}",
                                               "Auth response parse error: {}"};
inline constexpr std::string_view kNoToken = "No token in auth response";

// Pass-through style: the status is not looked at; the whole body must be JSON. Failures are
// the client's own descriptions alone.
Result<nlohmann::json> pass_through_result(const HttpResult& outcome);
// The same, keeping the members of the server's objects in the order the server sent them,
// for replies handed to the interface as they stand.
Result<nlohmann::ordered_json> pass_through_ordered_result(const HttpResult& outcome);

// Fills each "{}" of `pattern` with the next argument.
std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace tarnik
