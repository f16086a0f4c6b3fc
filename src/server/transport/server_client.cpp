/*
 * Sends REST requests to the relay server and turns their outcomes into parsed JSON or error texts
 * fit for display. The three request methods build an HttpRequest, await the shared HTTP client
 * and pass the outcome through with_url, which adds the URL that to_error_text later prints. The
 * caller then hands the outcome to a status-style or a pass-through reader, both of which check
 * nesting depth before parsing. Parser details go to the debug log with quoted values removed,
 * while the returned error carries a fixed description.
 */
#include "server/transport/server_client.h"

#include <cstdlib>

#include "common/log.h"
#include "common/strict_json.h"
#include "common/utf8.h"
#include "server/transport/rest.h"

namespace tarnik {
namespace {

// A variable that is set but empty counts as unset. The value is copied because the buffer getenv
// returns can change when the environment does.
std::string env_or(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

// Request paths start with "/" and are appended directly to this base, so a slash left at the end
// would be doubled in the URLs shown in errors.
std::string strip_trailing_slash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// nlohmann prefixes its messages with an id ("[json.exception.parse_error.101] "); the rest is
// the part worth showing.
std::string json_error_message(const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    if (!what.empty() && what.front() == '[') {
        // A message without the closing "] " is kept whole.
        if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

}  // namespace

void log_undecodable_reply(std::string_view detail) {
    // The readers quote what they found; a reply's texts may be anyone's messages, so only the
    // shape of the failure is kept.
    std::string text;
    // In nlohmann's syntax errors this marker is followed by the raw text the parser had just
    // read, so everything from there on is dropped.
    if (auto cut = detail.find("; last read:"); cut != std::string_view::npos) detail = detail.substr(0, cut);
    bool quoted = false;
    for (std::size_t i = 0; i < detail.size(); ++i) {
        const char c = detail[i];
        // Inside quotes a backslash takes the next character with it, so an escaped quote does not
        // end the value early. For example, key "a\"b" missing is logged as key "…" missing.
        if (c == '\\' && quoted) {
            ++i;
            continue;
        }
        if (c == '"') {
            if (!quoted) text += "\"…\"";
            quoted = !quoted;
            continue;
        }
        if (!quoted) text += c;
    }
    log::server().debug("reply is not the expected JSON: {}", text);
}

ServerEndpoints ServerEndpoints::from_env() {
    ServerEndpoints e;
    e.rest_base_url = strip_trailing_slash(env_or("TARNIK_SERVER_URL", kDefaultServerUrl));
    e.ws_url = env_or("TARNIK_WS_URL", kDefaultWsUrl);
    e.ca_file = env_or("TARNIK_CA_FILE", "");
    return e;
}

// Members are initialised in the order of their declaration, so http_client is built from
// `executor` and `endpoints` before executor_ and endpoints_ move them away. Declaring those two
// ahead of http_client would hand it moved-from values.
ServerClient::ServerClient(asio::any_io_executor executor, ServerEndpoints endpoints,
                           std::shared_ptr<HttpClient> http)
    : http_client(http ? std::move(http)
                       : make_http_client(executor, HttpClientConfig{endpoints.rest_base_url, endpoints.ca_file,
                                                                     endpoints.request_timeout})),
      session_token(std::make_shared<Slot<std::optional<std::string>, std::shared_mutex>>()),
      ws_connected(std::make_shared<std::atomic<bool>>(false)),
      ws_sender(std::make_shared<Slot<std::shared_ptr<WsQueue>>>()),
      peer_chat_ids(std::make_shared<Slot<std::map<std::string, std::string>>>()),
      user_public_key(std::make_shared<Slot<std::optional<std::string>, std::shared_mutex>>()),
      reauth_identity(std::make_shared<Slot<std::optional<IdentityKeyPair>, std::shared_mutex>>()),
      link(std::make_shared<LinkControl>()),
      session_origin(std::make_shared<std::atomic<SessionOrigin>>(SessionOrigin::none)),
      executor_(std::move(executor)),
      endpoints_(std::move(endpoints)) {}

// Names the request in its failures and puts what the transport said where it helps: in the
// debug log. The URL is not logged, as a path may carry a session token.
HttpResult ServerClient::with_url(HttpResult outcome, const std::string& method, const std::string& target) const {
    // A failure sits in one of two places: in the outcome itself when there is no response, or in
    // body_error when a response came but its body failed. Both get the URL; a complete response
    // passes through unchanged.
    HttpError* error = !outcome ? &outcome.error() : outcome->body_error ? &*outcome->body_error : nullptr;
    if (error) {
        log::server().debug("{} request failed: {}", method, error->message);
        error->url = endpoints_.rest_base_url + target;
    }
    return outcome;
}

asio::awaitable<HttpResult> ServerClient::request(std::string method, std::string path,
                                                  std::optional<nlohmann::json> body,
                                                  std::optional<std::string> bearer_token) const {
    HttpRequest req;
    // Method and path are copied into the request, not moved, because with_url needs them again
    // after the await.
    req.method = method;
    req.target = path;
    if (body) req.json_body = json_body_text(*body);
    if (bearer_token) req.headers.emplace_back("Authorization", "Bearer " + *bearer_token);
    auto http = http_client;  // keeps the client alive across the await
    HttpResult outcome = co_await http->send(std::move(req));
    co_return with_url(std::move(outcome), method, path);
}

namespace {

// get_ref reaches the string stored in the tree, so the wipe hits the original and not a copy.
// Only values are visited; object keys stay as they are.
void wipe_json_texts(nlohmann::json& value) {
    if (value.is_string()) {
        wipe_secret(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value) wipe_json_texts(item);
    }
}

}  // namespace

asio::awaitable<HttpResult> ServerClient::request_secret(std::string method, std::string path, nlohmann::json& body,
                                                         std::optional<std::string> bearer_token) const {
    HttpRequest req;
    req.method = method;
    req.target = path;
    req.json_body = json_body_text(body);
    req.secret_body = true;
    // This has to follow the serialisation above, which reads the same texts. It comes before the
    // await so that the caller's tree no longer holds the secret while the request is in flight; a
    // retry needs a newly built body.
    wipe_json_texts(body);
    if (bearer_token) req.headers.emplace_back("Authorization", "Bearer " + *bearer_token);
    auto http = http_client;
    HttpResult outcome = co_await http->send(std::move(req));
    co_return with_url(std::move(outcome), method, path);
}

// The token is not optional here, so the Authorization header is added to every streamed request.
asio::awaitable<HttpResult> ServerClient::request_streamed(std::string method, std::string path, StreamedBody body,
                                                           std::string bearer_token) const {
    HttpRequest req;
    req.method = method;
    req.target = path;
    req.streamed_body = std::move(body);
    req.headers.emplace_back("Authorization", "Bearer " + bearer_token);
    auto http = http_client;
    HttpResult outcome = co_await http->send(std::move(req));
    co_return with_url(std::move(outcome), method, path);
}

std::shared_ptr<ServerClient> new_server_client(asio::any_io_executor executor) {
    return new_server_client(std::move(executor), ServerEndpoints::from_env());
}

std::shared_ptr<ServerClient> new_server_client(asio::any_io_executor executor, ServerEndpoints endpoints) {
    return std::make_shared<ServerClient>(std::move(executor), std::move(endpoints));
}

// An awaitable starts only when awaited, so the token is read at that moment and `client` must
// still exist then.
asio::awaitable<std::optional<std::string>> read_session_token(const ServerClient& client) {
    co_return client.session_token->get();
}

// Leaves session_origin and reauth_identity alone; a login that changes those has to set them
// itself.
asio::awaitable<void> set_server_credentials(const ServerClient& client, std::string token, std::string public_key) {
    client.session_token->set(std::move(token));
    client.user_public_key->set(std::move(public_key));
    co_return;
}

// Only the kept key pair decides this; neither the token nor session_origin is consulted.
bool session_renewable(const ServerClient& client) {
    return client.reauth_identity->get().has_value();
}

std::string to_error_text(const HttpError& error) {
    return fill_text(kSendError, {error.url});
}

// Works in a single pass and never rescans inserted text, so a "{}" inside a server's reply stays
// literal: "error {}: {}" with "404 Not Found" and "x{}" gives "error 404 Not Found: x{}".
// Placeholders beyond the last argument stay as written, and surplus arguments are ignored.
std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (arg != args.end() && pattern.compare(i, 2, "{}") == 0) {
            out.append(*arg++);
            i += 2;
        } else {
            out.push_back(pattern[i++]);
        }
    }
    return out;
}

std::string reply_body_for_error(std::string_view body) {
    // Cutting first avoids converting a huge page. The 4 extra bytes keep a longer body above the
    // limit, so the shortening still sees that it is too long, and a character split by this first
    // cut lies past byte 1024, where it is dropped.
    return utf8_shorten(utf8_lossy(body.substr(0, kMaxReplyBodyInError + 4)), kMaxReplyBodyInError, "\xE2\x80\xA6");
}

// Counts open brackets outside strings without recursion and leaves malformed text to the parser.
// Siblings do not add up: "[[],[]]" peaks at 2. Reaching the limit is already too deep, so with a
// limit of 3 "[[" would pass and "[[[" would not.
bool json_too_deep(std::string_view text) {
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            if (++depth >= strict::kMaxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

Result<nlohmann::json> status_style_result(const HttpResult& outcome, const StatusStyleTexts& texts,
                                           bool need_json) {
    if (!outcome) return fail(fill_text(texts.send_failure, {to_error_text(outcome.error())}));
    const HttpResponse& r = *outcome;
    if (r.status < 200 || r.status > 299) {
        // A body that broke off is left out, and the status alone describes the failure.
        const std::string body = r.body_error ? std::string() : reply_body_for_error(r.body);
        if (texts.status_has_code) return fail(fill_text(texts.status, {status_text(r.status), body}));
        return fail(fill_text(texts.status, {body}));
    }
    // Comes before the body checks, so a 2xx reply whose body failed still counts as success when
    // no JSON is needed.
    if (!need_json) return nlohmann::json();
    if (r.body_error) return fail(fill_text(texts.parse, {kBodyError}));
    if (json_too_deep(r.body)) {
        log_undecodable_reply("nested too deep");
        return fail(fill_text(texts.parse, {kDecodeError}));
    }
    try {
        // An empty body is not valid JSON, so a 204 reply ends in the parse text when need_json is
        // set.
        return nlohmann::json::parse(r.body);
    } catch (const nlohmann::json::exception& e) {
        log_undecodable_reply(json_error_message(e));
        return fail(fill_text(texts.parse, {kDecodeError}));
    }
}

Result<std::string> string_member(const nlohmann::json& reply, std::string_view name, std::string_view missing_text) {
    if (!reply.is_object()) return fail(std::string(missing_text));
    auto it = reply.find(name);
    // A null member counts as missing, but an empty string is returned as a valid value.
    if (it == reply.end() || !it->is_string()) return fail(std::string(missing_text));
    return it->get<std::string>();
}

namespace {

// J selects how objects are stored: json sorts its keys, ordered_json keeps insertion order. A 404
// with a JSON body is a success here, so the caller must look for an error in the content.
template <class J>
Result<J> parse_pass_through(const HttpResult& outcome) {
    if (!outcome) return fail(to_error_text(outcome.error()));
    if (outcome->body_error) return fail(std::string(kBodyError));
    if (json_too_deep(outcome->body)) {
        log_undecodable_reply("nested too deep");
        return fail(std::string(kDecodeError));
    }
    try {
        return J::parse(outcome->body);
    } catch (const nlohmann::json::exception& e) {
        log_undecodable_reply(json_error_message(e));
        return fail(std::string(kDecodeError));
    }
}

}  // namespace

Result<nlohmann::json> pass_through_result(const HttpResult& outcome) {
    return parse_pass_through<nlohmann::json>(outcome);
}

Result<nlohmann::ordered_json> pass_through_ordered_result(const HttpResult& outcome) {
    return parse_pass_through<nlohmann::ordered_json>(outcome);
}

}  // namespace tarnik
