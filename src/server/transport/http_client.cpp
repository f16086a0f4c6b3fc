#include "server/transport/http_client.h"

#include <mutex>

#include <openssl/crypto.h>
#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>

#include "common/log.h"
#include "common/tls_client.h"
#include "server/transport/await_token.h"

namespace tarnik {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using transport::kTuple;

constexpr std::size_t kBodyLimit = 32 * 1024 * 1024;
constexpr std::size_t kMaxIdle = 8;
constexpr const char* kUserAgent = "tarnik/0.1";
constexpr const char* kTimedOut = "request timed out";

struct Origin {
    std::string host;         // as used for SNI and certificate checks
    std::string port;
    std::string host_header;  // host[:port]
    std::string error;        // non-empty when the base URL is unusable
};

Origin parse_origin(const std::string& base_url) {
    Origin o;
    auto url = boost::urls::parse_absolute_uri(base_url);
    if (!url) {
        o.error = "invalid server URL: " + url.error().message();
        return o;
    }
    if (url->scheme() != "https") {
        o.error = "invalid server URL: only https is allowed";
        return o;
    }
    if (!url->encoded_path().empty() && url->encoded_path() != "/") {
        o.error = "invalid server URL: a path is not allowed";
        return o;
    }
    o.host = url->host_address();  // IPv6 without brackets
    if (o.host.empty()) {
        o.error = "invalid server URL: no host";
        return o;
    }
    o.port = url->has_port() ? std::string(url->port()) : "443";
    o.host_header = std::string(url->encoded_host_and_port());
    return o;
}

HttpError error_of(const char* phase, const boost::system::error_code& ec) {
    if (ec == beast::error::timeout) return HttpError{kTimedOut};
    return HttpError{std::string(phase) + ": " + ec.message()};
}

struct Connection {
    asio::strand<asio::any_io_executor> strand;
    beast::ssl_stream<beast::tcp_stream> stream;
    bool connected = false;

    Connection(asio::any_io_executor ex, ssl::context& ctx)
        : strand(asio::make_strand(ex)), stream(strand, ctx) {}
};

// What one attempt on one connection produced.
struct Attempt {
    HttpResult result = tl::unexpected(HttpError{"not attempted"});
    // A reused connection turned out to be closed by the server before any byte of the answer.
    bool retry_on_fresh = false;
    bool reusable = false;
};

class BeastHttpClient final : public HttpClient, public std::enable_shared_from_this<BeastHttpClient> {
public:
    BeastHttpClient(asio::any_io_executor ex, HttpClientConfig config)
        : ex_(std::move(ex)), config_(std::move(config)), ctx_(ssl::context::tls_client) {
        origin_ = parse_origin(config_.base_url);
        const auto trust = tls_client::configure_context(ctx_, config_.ca_file);
        if (!trust.system_store_error.empty()) {
            log::server().warn("HTTP client: system trust store unavailable: {}", trust.system_store_error);
        }
        if (!trust.extra_ca_error.empty()) {
            log::server().warn("HTTP client: extra CA file not loaded: {}", trust.extra_ca_error);
        }
    }

    std::chrono::milliseconds timeout() const override { return config_.timeout; }

    asio::awaitable<HttpResult> send(HttpRequest request) override {
        auto self = shared_from_this();
        struct WipeBody {
            HttpRequest& r;
            ~WipeBody() {
                if (r.secret_body && r.json_body) wipe_secret(*r.json_body);
            }
        } wipe_body{request};
        if (!origin_.error.empty()) co_return tl::unexpected(HttpError{origin_.error});
        const auto deadline = Clock::now() + config_.timeout;
        for (int round = 0; round < 2; ++round) {
            std::unique_ptr<Connection> conn = round == 0 ? take_idle() : nullptr;
            if (!conn) conn = std::make_unique<Connection>(ex_, ctx_);
            const bool reused = conn->connected;
            Attempt attempt =
                co_await asio::co_spawn(conn->strand, exchange(*conn, request, deadline, reused), asio::use_awaitable);
            if (attempt.retry_on_fresh) continue;
            if (attempt.reusable) give_back(std::move(conn));
            co_return std::move(attempt.result);
        }
        co_return tl::unexpected(HttpError{"receiving response: connection closed"});
    }

private:
    // An idle kept-alive connection has nothing to read; one that is readable has been closed
    // by the server (or is out of step) and is dropped before a request goes out on it.
    static bool looks_alive(Connection& conn) {
        pollfd p{};
        p.fd = beast::get_lowest_layer(conn.stream).socket().native_handle();
        p.events = POLLIN | POLLRDHUP;
        return ::poll(&p, 1, 0) == 0;
    }

    std::unique_ptr<Connection> take_idle() {
        std::lock_guard lock(mu_);
        while (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            if (looks_alive(*conn)) return conn;
        }
        return nullptr;
    }

    void give_back(std::unique_ptr<Connection> conn) {
        std::lock_guard lock(mu_);
        if (idle_.size() < kMaxIdle) idle_.push_back(std::move(conn));
    }

    // Resolve, connect and handshake, all before `deadline`. Runs on the connection's strand.
    asio::awaitable<tl::expected<void, HttpError>> open(Connection& conn, Clock::time_point deadline) {
        auto resolver = std::make_shared<tcp::resolver>(conn.strand);
        asio::steady_timer guard(conn.strand, deadline);
        guard.async_wait([resolver](boost::system::error_code ec) {
            if (!ec) resolver->cancel();
        });
        auto [rec, endpoints] = co_await resolver->async_resolve(origin_.host, origin_.port, kTuple);
        guard.cancel();
        if (rec) {
            if (Clock::now() >= deadline) co_return tl::unexpected(HttpError{kTimedOut});
            co_return tl::unexpected(error_of("resolve", rec));
        }

        // The peer must hold a certificate from a trusted root for exactly this host; a mismatch
        // is named in the verify result.
        SSL* native = conn.stream.native_handle();
        switch (tls_client::expect_host(native, origin_.host)) {
            case tls_client::HostSetup::ok: break;
            case tls_client::HostSetup::server_name_refused:
                co_return tl::unexpected(HttpError{"TLS: cannot set server name"});
            case tls_client::HostSetup::expected_host_refused:
                co_return tl::unexpected(HttpError{"TLS: cannot set the expected host"});
        }

        auto& tcp_layer = beast::get_lowest_layer(conn.stream);
        tcp_layer.expires_at(deadline);
        auto [cec, ep] = co_await tcp_layer.async_connect(endpoints, kTuple);
        (void)ep;
        if (cec) co_return tl::unexpected(error_of("connect", cec));
        auto [hec] = co_await conn.stream.async_handshake(ssl::stream_base::client, kTuple);
        if (hec) {
            const long verify = SSL_get_verify_result(native);
            if (verify != X509_V_OK) {
                co_return tl::unexpected(HttpError{std::string("TLS handshake: certificate verify failed: ") +
                                                   X509_verify_cert_error_string(verify)});
            }
            co_return tl::unexpected(error_of("TLS handshake", hec));
        }
        conn.connected = true;
        co_return tl::expected<void, HttpError>{};
    }

    template <class Message>
    void set_common_fields(Message& req, const HttpRequest& request) const {
        req.set(http::field::host, origin_.host_header);
        req.set(http::field::user_agent, kUserAgent);
        for (const auto& [name, value] : request.headers) req.set(name, value);
        req.keep_alive(true);
    }

    // The header from Beast, then the caller's pieces as one gather write: the pieces are
    // never copied into a body buffer.
    asio::awaitable<boost::system::error_code> write_streamed(Connection& conn, const HttpRequest& request) {
        const StreamedBody& body = *request.streamed_body;
        http::request<http::empty_body> req{http::string_to_verb(request.method), request.target, 11};
        set_common_fields(req, request);
        req.set(http::field::content_type, body.content_type);
        req.content_length(body.size());
        http::request_serializer<http::empty_body> serializer{req};
        auto [hec, hwritten] = co_await http::async_write_header(conn.stream, serializer, kTuple);
        (void)hwritten;
        if (hec) co_return hec;
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(body.pieces.size());
        for (const auto& p : body.pieces) buffers.emplace_back(p.data(), p.size());
        auto [bec, bwritten] = co_await asio::async_write(conn.stream, buffers, kTuple);
        (void)bwritten;
        co_return bec;
    }

    asio::awaitable<Attempt> exchange(Connection& conn, const HttpRequest& request, Clock::time_point deadline,
                                      bool reused) {
        Attempt out;
        if (!conn.connected) {
            auto opened = co_await open(conn, deadline);
            if (!opened) {
                out.result = tl::unexpected(opened.error());
                co_return out;
            }
        }
        auto& tcp_layer = beast::get_lowest_layer(conn.stream);
        tcp_layer.expires_at(deadline);

        boost::system::error_code wec;
        if (request.streamed_body) {
            wec = co_await write_streamed(conn, request);
        } else {
            http::request<http::string_body> req{http::string_to_verb(request.method), request.target, 11};
            set_common_fields(req, request);
            if (request.json_body) {
                req.set(http::field::content_type, "application/json");
                req.body() = *request.json_body;
            }
            req.prepare_payload();
            auto [ec, written] = co_await http::async_write(conn.stream, req, kTuple);
            (void)written;
            wec = ec;
            if (request.secret_body) wipe_secret(req.body());
        }
        if (wec) {
            // A kept connection that the server closed meanwhile; the request did not get through
            // whole, so one try on a fresh connection is safe.
            if (reused && wec != beast::error::timeout) {
                out.retry_on_fresh = true;
                co_return out;
            }
            out.result = tl::unexpected(error_of("sending request", wec));
            co_return out;
        }

        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        auto [hec, hread] = co_await http::async_read_header(conn.stream, buffer, parser, kTuple);
        (void)hread;
        if (hec) {
            // A server closes an idle kept connection whenever it likes, and its close can cross
            // our request on the wire: the request then meets a closed socket and not a byte of
            // an answer comes back. One more try on a fresh connection, as browsers make; a
            // connection that gave part of an answer, or ran out of time, is not tried again.
            const bool nothing_came = !parser.got_some() && buffer.size() == 0;
            if (reused && nothing_came && hec != beast::error::timeout) {
                out.retry_on_fresh = true;
                co_return out;
            }
            out.result = tl::unexpected(error_of("receiving response", hec));
            co_return out;
        }

        HttpResponse response;
        response.status = static_cast<int>(parser.get().result_int());
        auto [bec, bread] = co_await http::async_read(conn.stream, buffer, parser, kTuple);
        (void)bread;
        if (bec) {
            response.body_error = error_of("reading response body", bec);
            out.result = std::move(response);
            co_return out;
        }
        response.body = std::move(parser.get().body());
        out.reusable = parser.get().keep_alive() && parser.is_done();
        if (out.reusable) tcp_layer.expires_never();
        out.result = std::move(response);
        co_return out;
    }

    asio::any_io_executor ex_;
    HttpClientConfig config_;
    ssl::context ctx_;
    Origin origin_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace

void wipe_secret(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

// For a secret held in a const place (a command's parsed arguments) that is not itself a
// constant object: its bytes are still ours to clear once it has been sent.
void wipe_secret(const std::string& text) {
    wipe_secret(const_cast<std::string&>(text));
}

std::shared_ptr<HttpClient> make_http_client(asio::any_io_executor executor, HttpClientConfig config) {
    return std::make_shared<BeastHttpClient>(std::move(executor), std::move(config));
}

}  // namespace tarnik
