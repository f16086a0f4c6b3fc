#pragma once
// The HTTPS client behind every REST call. Its implementation is the only translation unit of
// the client that includes Beast and the TLS stream; the rest of the server code sees only
// this interface, which also lets tests put a double in its place.
#include <chrono>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

namespace tarnik {

namespace asio = boost::asio;

// A request that could not be made or whose response could not be received. `message` is the
// transport's own description ("connect: Connection refused", "request timed out"): it is for
// the debug log only; what the interface is shown is to_error_text (server/transport/server_client.h).
struct HttpError {
    std::string message;
    std::string url;  // the request's whole URL; filled in by ServerClient
};

// A body written straight from memory that the caller keeps alive until send() has finished:
// its pieces go out one after another, so a large upload is never joined into one buffer.
struct StreamedBody {
    std::string content_type;  // the whole header value, e.g. "multipart/form-data; boundary=x"
    std::vector<std::span<const std::uint8_t>> pieces;

    std::size_t size() const {
        std::size_t n = 0;
        for (const auto& p : pieces) n += p.size();
        return n;
    }
};

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query, already encoded ("/api/v1/chats/a%2Fb/messages")
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> json_body;  // sent as application/json when present
    std::optional<StreamedBody> streamed_body;  // used instead of json_body when present
    // The JSON body carries a secret (a password, a second-factor code): every copy the client
    // makes of it, and json_body itself, is overwritten once the exchange is over.
    bool secret_body = false;
};

// Overwrites the bytes of a secret where they lie; the text keeps its length.
void wipe_secret(std::string& text);
void wipe_secret(const std::string& text);

struct HttpResponse {
    int status = 0;
    std::string body;  // raw bytes as received
    // Set when the status line and headers arrived but the body could not be read; `body` is
    // then empty.
    std::optional<HttpError> body_error;
};

using HttpResult = tl::expected<HttpResponse, HttpError>;

struct HttpClientConfig {
    std::string base_url;  // "https://host[:port]", no path
    std::string ca_file;   // extra trusted CA (PEM); empty for the system roots alone
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};  // whole exchange
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends one request to the configured origin. Safe to call from many tasks at once;
    // connections are kept alive and reused between calls. A request on a kept connection that
    // the server closed before answering a single byte is sent once more on a new connection.
    virtual asio::awaitable<HttpResult> send(HttpRequest request) = 0;
    virtual std::chrono::milliseconds timeout() const = 0;
};

// Builds the Beast client. Never fails: a bad base URL makes every request fail with a
// description of the URL problem, and an unreadable extra CA file leaves the system roots.
std::shared_ptr<HttpClient> make_http_client(asio::any_io_executor executor, HttpClientConfig config);

}  // namespace tarnik
