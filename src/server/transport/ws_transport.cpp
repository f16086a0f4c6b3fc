// The WebSocket client over TLS: the only file that includes the Beast WebSocket stream (slow to
// compile; it shares a translation unit with http_client.cpp, whose TLS stream it also uses).
// Every operation on a stream runs on that stream's strand, so the reader, the writer and
// close() may be called from different worker threads.
#include "server/transport/ws_transport.h"

#include <atomic>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "common/log.h"
#include "common/tls_client.h"
#include "server/transport/await_token.h"

namespace tarnik {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using transport::kTuple;
// Opening (name look-up, TCP, TLS and the upgrade) may not hang the link task forever.
constexpr auto kOpenTimeout = std::chrono::seconds(20);

// Must be owned by a shared_ptr: read(), write() and close() call shared_from_this(), and the copy
// they hold keeps the stream alive until the work on the strand is done. One reader and one writer
// may overlap, since the strand switches between them only at a co_await.
class BeastTransport final : public WsTransport, public std::enable_shared_from_this<BeastTransport> {
public:
    BeastTransport(asio::strand<asio::any_io_executor> strand, ssl::context& ctx, std::size_t max_bytes)
        : strand_(strand), ws_(strand, ctx), max_bytes_(max_bytes) {}

    Stream& stream() { return ws_; }
    const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

    // connect() calls this after the upgrade and before anyone else holds the transport, so the
    // settings are in place for the first read. The idle timeout is off and the stream sends no
    // pings of its own, so a silent peer goes unnoticed here; frames_seen() gives the caller a
    // count to judge by.
    void opened() {
        ws_.set_option(websocket::stream_base::timeout{kOpenTimeout, websocket::stream_base::none(), false});
        ws_.read_message_max(0);  // the size check below drops a large message without ending the link
        // A bare this is enough because the callback belongs to ws_ and goes with it; a shared_ptr
        // here would form a cycle. Beast runs the callback from inside a read, so control frames
        // are counted only while one is pending.
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { ++frames_; });
        open_ = true;
    }

    asio::awaitable<WsIncoming> read() override {
        auto self = shared_from_this();
        co_return co_await asio::co_spawn(strand_, read_on_strand(), asio::use_awaitable);
    }

    asio::awaitable<Status> write(WsMessage message) override {
        auto self = shared_from_this();
        co_return co_await asio::co_spawn(strand_, write_on_strand(std::move(message)), asio::use_awaitable);
    }

    void close() override {
        // The flag drops at once, before the posted work runs. The socket is then cut at the TCP
        // level with no WebSocket close frame, which makes a pending operation complete with an
        // error. shutdown() gets an error code because the peer may already be gone, and the
        // overload without one would throw.
        open_ = false;
        asio::post(strand_, [self = shared_from_this()] {
            boost::system::error_code ec;
            beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(self->ws_).close();
        });
    }

    bool is_open() const override { return open_; }
    std::uint64_t frames_seen() const override { return frames_; }

private:
    // Collects one message in pieces of at most 64 KiB. With a limit of 100000, take pieces of
    // 65536, 65536 and 10000 bytes: the first is kept, the second brings the buffer to 131072 and
    // so empties it, the third is only counted, and 141072 is logged before the loop goes on to
    // the next message. Buffered data thus stays within the limit plus one piece, and a message of
    // exactly the limit is kept.
    asio::awaitable<WsIncoming> read_on_strand() {
        beast::flat_buffer buffer;
        bool oversized = false;
        std::size_t dropped = 0;
        for (;;) {
            if (!open_) co_return WsIncoming{WsIncoming::Kind::closed, "closed by the client"};
            auto [ec, n] = co_await ws_.async_read_some(buffer, 64 * 1024, kTuple);
            // A close frame from the peer also arrives as an error, so a connection ends either
            // here or at the check above.
            if (ec) {
                open_ = false;
                co_return WsIncoming{WsIncoming::Kind::closed, ec.message()};
            }
            if (oversized) {
                dropped += n;
                buffer.clear();
            } else if (buffer.size() > max_bytes_) {
                oversized = true;
                dropped = buffer.size();
                buffer.clear();
                buffer.shrink_to_fit();
            }
            if (!ws_.is_message_done()) continue;
            // Counted before the size decision: a dropped message proves the peer alive just as a
            // kept one does.
            ++frames_;
            if (oversized) {
                log::server().debug("Server WS: dropped an incoming message of {} bytes (limit {})", dropped,
                                    max_bytes_);
                oversized = false;
                dropped = 0;
                continue;
            }
            WsIncoming in;
            in.kind = ws_.got_text() ? WsIncoming::Kind::text : WsIncoming::Kind::binary;
            in.data = beast::buffers_to_string(buffer.data());
            co_return in;
        }
    }

    asio::awaitable<Status> write_on_strand(WsMessage message) {
        boost::system::error_code ec;
        switch (message.kind) {
            case WsMessage::Kind::text: {
                ws_.text(true);
                auto [wec, n] = co_await ws_.async_write(asio::buffer(message.data), kTuple);
                (void)n;
                ec = wec;
                break;
            }
            case WsMessage::Kind::ping: {
                // A WebSocket control frame carries at most 125 payload bytes, so longer text is
                // cut before it reaches ping_data, whose capacity is the same.
                auto [pec] = co_await ws_.async_ping(websocket::ping_data(message.data.substr(0, 125).c_str()),
                                                     kTuple);
                ec = pec;
                break;
            }
            case WsMessage::Kind::pong: {
                auto [pec] = co_await ws_.async_pong(websocket::ping_data(message.data.substr(0, 125).c_str()),
                                                     kTuple);
                ec = pec;
                break;
            }
        }
        if (ec) co_return fail(ec.message());
        co_return Status{};
    }

    asio::strand<asio::any_io_executor> strand_;
    Stream ws_;
    std::size_t max_bytes_;
    // Atomic because is_open() and frames_seen() read these two without going through the strand.
    std::atomic<bool> open_{false};
    std::atomic<std::uint64_t> frames_{0};
};

// For host relay, port 8443, path /ws and query a=1 the fields are "relay", "8443", "relay:8443"
// and "/ws?a=1". An IPv6 host loses its brackets in host but keeps them in host_header.
struct Target {
    std::string host;  // for SNI and the certificate check
    std::string port;
    std::string host_header;
    std::string resource;  // path and query
};

Result<Target> parse_target(const std::string& url) {
    // The URL carries the session token: no error here repeats it.
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return fail("invalid socket URL");
    if (parsed->scheme() != "wss") return fail("invalid socket URL: only wss is allowed");
    Target t;
    t.host = parsed->host_address();
    if (t.host.empty()) return fail("invalid socket URL: no host");
    t.port = parsed->has_port() ? std::string(parsed->port()) : "443";
    t.host_header = std::string(parsed->encoded_host_and_port());
    t.resource = std::string(parsed->encoded_path());
    if (t.resource.empty()) t.resource = "/";
    if (parsed->has_query()) t.resource += "?" + std::string(parsed->encoded_query());
    return t;
}

class BeastConnector final : public WsConnector, public std::enable_shared_from_this<BeastConnector> {
public:
    // Trouble with either trust source is logged and does not stop construction.
    BeastConnector(asio::any_io_executor ex, WsConnectorConfig config)
        : ex_(std::move(ex)), config_(std::move(config)), ctx_(ssl::context::tls_client) {
        const auto trust = tls_client::configure_context(ctx_, config_.ca_file);
        if (!trust.system_store_error.empty()) {
            log::server().warn("WS client: system trust store unavailable: {}", trust.system_store_error);
        }
        if (!trust.extra_ca_error.empty()) {
            log::server().warn("WS client: extra CA file not loaded: {}", trust.extra_ca_error);
        }
    }

    // Gives each connection a strand of its own. A bad URL fails before any socket exists, and the
    // transport is handed out only after open() has succeeded and opened() has run. If open()
    // fails, the last reference is dropped here and the socket closes with it.
    asio::awaitable<Result<std::shared_ptr<WsTransport>>> connect(std::string url) override {
        auto self = shared_from_this();
        TARNIK_CO_TRY_ASSIGN(auto target, parse_target(url));
        auto transport = std::make_shared<BeastTransport>(asio::make_strand(ex_), ctx_, config_.max_message_bytes);
        auto opened = co_await asio::co_spawn(transport->strand(), open(*transport, target), asio::use_awaitable);
        TARNIK_CO_TRY(opened);
        transport->opened();
        co_return std::shared_ptr<WsTransport>(transport);
    }

private:
    static asio::awaitable<Status> open(BeastTransport& t, const Target& target) {
        auto& ws = t.stream();
        auto& tcp_layer = beast::get_lowest_layer(ws);
        tcp::resolver resolver(t.strand());
        auto [rec, endpoints] = co_await resolver.async_resolve(target.host, target.port, kTuple);
        if (rec) co_return fail(rec.message());
        tcp_layer.expires_after(kOpenTimeout);
        auto [cec, ep] = co_await tcp_layer.async_connect(endpoints, kTuple);
        (void)ep;
        if (cec) co_return fail(cec.message());
        auto& tls = ws.next_layer();
        // Has to precede the handshake: the server name goes out in the first TLS message, and the
        // expected host is compared while the certificate is verified.
        switch (tls_client::expect_host(tls.native_handle(), target.host)) {
            case tls_client::HostSetup::ok: break;
            case tls_client::HostSetup::server_name_refused: co_return fail("TLS: cannot set the server name");
            case tls_client::HostSetup::expected_host_refused: co_return fail("TLS: cannot set the expected host");
        }
        tcp_layer.expires_after(kOpenTimeout);
        auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
        if (hec) co_return fail(hec.message());
        // The WebSocket stream runs its own timers from here on; a deadline left on the TCP layer
        // would cut a healthy connection when it ran out.
        tcp_layer.expires_never();
        ws.set_option(websocket::stream_base::timeout{kOpenTimeout, websocket::stream_base::none(), false});
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "tarnik/0.1"); }));
        auto [wec] = co_await ws.async_handshake(target.host_header, target.resource, kTuple);
        if (wec) co_return fail(wec.message());
        co_return Status{};
    }

    asio::any_io_executor ex_;
    WsConnectorConfig config_;
    ssl::context ctx_;
};

}  // namespace

std::shared_ptr<WsConnector> make_ws_connector(asio::any_io_executor executor, WsConnectorConfig config) {
    return std::make_shared<BeastConnector>(std::move(executor), std::move(config));
}

}  // namespace tarnik
