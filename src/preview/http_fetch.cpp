// The only Beast translation unit of link previews (it is slow to compile; keep it alone).
#include "preview/http_fetch.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url.hpp>

#include "common/tls_client.h"

namespace tarnik::preview {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Makes each awaited operation hand back its error code as a tuple element instead of throwing, so
// every network step below unpacks ec and decides for itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// What one hop needs from its link: host and port go to the resolver, host also to the certificate
// check, and the last two fields go into the request.
struct Target {
    bool tls = false;
    std::string host;         // name or address text, brackets removed
    std::uint16_t port = 0;
    std::string host_header;  // host[:port]
    std::string request_target;
};

Result<Target> parse_target(const std::string& text) {
    // parse_uri demands a scheme, so a bare path or host is an invalid link; relative redirects
    // must be made absolute before they get here.
    auto parsed = urls::parse_uri(text);
    if (!parsed) return fail(kInvalidLink);
    const urls::url_view u = *parsed;
    Target t;
    if (u.scheme_id() == urls::scheme::https) {
        t.tls = true;
    } else if (u.scheme_id() != urls::scheme::http) {
        return fail(kSchemeRefused);
    }
    switch (u.host_type()) {
    case urls::host_type::ipv4:
        t.host = u.host_ipv4_address().to_string();
        break;
    case urls::host_type::ipv6:
        t.host = u.host_ipv6_address().to_string();
        break;
    case urls::host_type::name:
        // host_name() undoes percent-encoding, so %0d%0a in a link would turn into a real line
        // break here; the byte loop below runs on this decoded text for that reason.
        t.host = u.host_name();
        break;
    default:
        return fail(kInvalidLink);
    }
    if (t.host.empty()) return fail(kInvalidLink);
    // A decoded name must stay a plain host name: nothing that could end a header line.
    for (char c : t.host) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F || c == '/' || c == '\\' || c == '@') return fail(kInvalidLink);
    }
    const std::uint16_t default_port = t.tls ? 443 : 80;
    if (u.has_port()) {
        // An explicit but empty port is refused, and so is one above 65535 such as 70000, because
        // port_number() yields 0 for what does not fit.
        if (u.port().empty() || u.port_number() == 0) return fail(kInvalidLink);
        t.port = u.port_number();
    } else {
        t.port = default_port;
    }
    const std::string bracketed = u.host_type() == urls::host_type::ipv6 ? "[" + t.host + "]" : t.host;
    // The port is left out only when it is the scheme's own: https on 443 sends the bare host,
    // https on 8443 sends host:8443.
    t.host_header = t.port == default_port ? bracketed : bracketed + ":" + std::to_string(t.port);
    std::string path(u.encoded_path());
    // Path and query stay percent-encoded because they go onto the request line as they are. A
    // link ending in /a?b=1#c asks for /a?b=1, and one without a path asks for /.
    t.request_target = path.empty() ? "/" : path;
    if (u.has_query()) t.request_target += "?" + std::string(u.encoded_query());
    return t;
}

std::string failure(const char* stage, const boost::system::error_code& ec, Clock::time_point deadline) {
    // The clock is checked too because a late resolver is cancelled and reports an aborted
    // operation, not a timeout; past the deadline any error counts as timed out.
    if (ec == beast::error::timeout || Clock::now() >= deadline) return kTimedOut;
    return std::string(stage) + " failed: " + ec.message();
}

// Addresses of the host that the policy admits; an error when there are none.
asio::awaitable<Result<std::vector<tcp::endpoint>>> resolve_admitted(const Target& t, const AddressPolicy& admit,
                                                                     Clock::time_point deadline) {
    auto ex = co_await asio::this_coro::executor;
    // Shared with the timer's handler, which can still be queued when this coroutine has finished
    // and its locals are gone.
    auto resolver = std::make_shared<tcp::resolver>(ex);
    asio::steady_timer timer(ex);
    timer.expires_at(deadline);
    timer.async_wait([resolver](const boost::system::error_code& ec) {
        // An error code here means the timer was cancelled because resolution finished first; only
        // real expiry may stop the resolver.
        if (!ec) resolver->cancel();
    });
    // The port is passed as the service, so the resulting endpoints are ready to connect to
    // without further change.
    auto [ec, results] = co_await resolver->async_resolve(t.host, std::to_string(t.port), kTuple);
    timer.cancel();
    if (ec) co_return fail(failure("name resolution", ec, deadline));
    std::vector<tcp::endpoint> admitted;
    bool refused = false;
    for (const auto& entry : results) {
        auto endpoint = entry.endpoint();
        auto address = endpoint.address();
        // Resolvers may hand back an IPv4-mapped form; judge and use the IPv4 address.
        if (address.is_v6() && address.to_v6().is_v4_mapped()) {
            // Without this step the socket would be opened on the mapped form while the policy
            // judged another; both now use the same IPv4 address, with the port carried over.
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
            endpoint = tcp::endpoint(address, endpoint.port());
        }
        if (admit(address)) {
            admitted.push_back(endpoint);
        } else {
            // Only remembered here; the verdict after the loop turns the whole lookup down even if
            // other addresses were admitted.
            refused = true;
        }
    }
    // A name that also points into a private network is refused as a whole.
    if (refused || admitted.empty()) co_return fail(kAddressRefused);
    co_return admitted;
}

struct Response {
    unsigned status = 0;
    std::string location;
    std::string content_type;
    std::string body;
};

// The statuses that lead to another hop. A 304 or 300 is not among them and is handled as a final
// response.
bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Templated so that a plain TCP stream and a TLS stream share one exchange. The stream must
// already be connected and, for TLS, past its handshake.
template <class Stream>
asio::awaitable<Result<Response>> exchange(Stream& stream, const Target& t, const FetchOptions& options,
                                           const HeadCheck& check_head, Clock::time_point deadline) {
    http::request<http::empty_body> request{http::verb::get, t.request_target, 11};
    request.set(http::field::host, t.host_header);
    request.set(http::field::user_agent, kUserAgent);
    // An absolute time set once on the TCP layer: it bounds the write and all reads together, so a
    // server sending a few bytes at a time gains no extra time.
    beast::get_lowest_layer(stream).expires_at(deadline);
    if (auto [ec, n] = co_await http::async_write(stream, request, kTuple); ec) {
        co_return fail(failure("sending the request", ec, deadline));
    }

    beast::flat_buffer buffer;
    // buffer_body makes the parser write into memory supplied for each read, which lets the loop
    // below stop at any point instead of collecting the whole body.
    http::response_parser<http::buffer_body> parser;
    parser.header_limit(32 * 1024);
    parser.body_limit(boost::none);  // the cap is ours: reading stops instead of failing
    if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTuple); ec) {
        co_return fail(failure("reading the response", ec, deadline));
    }
    Response r;
    const auto& head = parser.get();
    r.status = head.result_int();
    if (auto it = head.find(http::field::location); it != head.end()) r.location = std::string(it->value());
    if (auto it = head.find(http::field::content_type); it != head.end()) r.content_type = std::string(it->value());
    // Leaves before the head check and the body: a redirect's content type says nothing about the
    // page it leads to. Without a Location it counts as a final response.
    if (is_redirect(r.status) && !r.location.empty()) co_return r;
    if (check_head) {
        TARNIK_CO_TRY(check_head(r.content_type));
    }

    std::array<char, 16 * 1024> chunk;
    // Ends at the end of the message or once the cap is reached. With max_body 0 nothing is read
    // and the body stays empty.
    while (!parser.is_done() && r.body.size() < options.max_body) {
        // Both fields must be set again before each read, because the parser moves them forward as
        // it fills the chunk.
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
        // need_buffer only says that the chunk is full while more body follows, so it is cleared
        // and the bytes are kept.
        if (ec == http::error::need_buffer) ec = {};
        if (ec) co_return fail(failure("reading the body", ec, deadline));
        // After the read, size holds the unused room: with 384 of 16384 bytes left over, 16000 are
        // appended.
        r.body.append(chunk.data(), chunk.size() - parser.get().body().size);
    }
    // The last chunk can overshoot the cap. With a cap of 20000, two full chunks give 32768 bytes,
    // which are cut back to 20000.
    if (r.body.size() > options.max_body) r.body.resize(options.max_body);
    co_return r;
}

// Tries the endpoints in resolver order until one connects. The list must not be empty, since
// otherwise there is no error to report; resolve_admitted guarantees that.
asio::awaitable<Status> connect_any(beast::tcp_stream& stream, const std::vector<tcp::endpoint>& endpoints,
                                    Clock::time_point deadline) {
    boost::system::error_code last;
    for (const auto& endpoint : endpoints) {
        stream.expires_at(deadline);
        auto [ec] = co_await stream.async_connect(endpoint, kTuple);
        if (!ec) co_return Status{};
        last = ec;
        // Drops the failed socket so that the next attempt opens a new one, which may be of the
        // other IP version.
        stream.close();
        // All attempts share one deadline, so after a timeout the remaining endpoints would have
        // no time either.
        if (ec == beast::error::timeout) break;
    }
    co_return fail(failure("connecting", last, deadline));
}

// Builds a new context for each TLS hop. An extra CA file that cannot be used fails the fetch
// instead of going on with the system roots alone.
Result<std::shared_ptr<ssl::context>> make_tls_context(const std::string& extra_ca_file) {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    // Links lead anywhere: the system's trust store is what vouches for web sites.
    if (!tls_client::configure_context(*ctx, extra_ca_file).extra_ca_error.empty()) return fail(kBadCaFile);
    return ctx;
}

asio::awaitable<Result<Response>> fetch_once(const Target& t, const std::vector<tcp::endpoint>& endpoints,
                                             const FetchOptions& options, const HeadCheck& check_head,
                                             Clock::time_point deadline) {
    auto ex = co_await asio::this_coro::executor;
    if (!t.tls) {
        beast::tcp_stream stream(ex);
        if (auto ok = co_await connect_any(stream, endpoints, deadline); !ok) co_return fail(ok.error());
        co_return co_await exchange(stream, t, options, check_head, deadline);
    }
    TARNIK_CO_TRY_ASSIGN(auto ctx, make_tls_context(options.extra_ca_file));
    // The stream refers to the context, so ctx is declared first and is destroyed after it.
    beast::ssl_stream<beast::tcp_stream> stream(ex, *ctx);
    if (auto ok = co_await connect_any(beast::get_lowest_layer(stream), endpoints, deadline); !ok) {
        co_return fail(ok.error());
    }
    // The name the user's link names is what the certificate must prove, whatever address
    // it resolved to.
    if (tls_client::expect_host(stream.native_handle(), t.host) != tls_client::HostSetup::ok) {
        co_return fail("TLS set-up failed");
    }
    beast::get_lowest_layer(stream).expires_at(deadline);
    // Runs only after expect_host, since the expected name has to be in place before the server's
    // certificate is examined.
    if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, kTuple); ec) {
        co_return fail(failure("TLS handshake", ec, deadline));
    }
    co_return co_await exchange(stream, t, options, check_head, deadline);
}

}  // namespace

// Follows a link hop by hop until a final response. The parameters are taken by value because the
// coroutine suspends and a caller's references might not last.
asio::awaitable<Result<FetchedPage>> fetch_page(std::string url, FetchOptions options, HeadCheck check_head) {
    // Computed once, before the loop, so redirects eat into the same time budget rather than
    // renewing it.
    const auto deadline = Clock::now() + options.timeout;
    std::string current = std::move(url);
    for (int redirects = 0;; ++redirects) {
        // Every hop starts again from parsing, so a redirect to another scheme or to a refused
        // address fails just as a first link would.
        TARNIK_CO_TRY_ASSIGN(auto target, parse_target(current));
        auto resolved = co_await resolve_admitted(target, options.admit, deadline);
        TARNIK_CO_TRY_ASSIGN(auto endpoints, resolved);
        auto fetched = co_await fetch_once(target, endpoints, options, check_head, deadline);
        TARNIK_CO_TRY_ASSIGN(auto response, fetched);
        if (is_redirect(response.status) && !response.location.empty()) {
            // redirects counts those already followed: with a limit of 10, ten are followed and
            // the eleventh redirect response is an error, after at most eleven requests.
            if (redirects >= options.max_redirects) co_return fail(kTooManyRedirects);
            auto base = urls::parse_uri(current);
            auto ref = urls::parse_uri_reference(response.location);
            if (!base || !ref) co_return fail(kInvalidLink);
            urls::url next;
            // Location may be relative, so it is resolved against the hop that sent it: c received
            // from /a/b leads to /a/c.
            if (auto ok = urls::resolve(*base, *ref, next); !ok) co_return fail(kInvalidLink);
            next.remove_fragment();
            current = std::string(next.buffer());
            continue;
        }
        // The status is passed on without judgement; an error page that passes the head check is
        // returned like any other.
        co_return FetchedPage{response.status, std::move(response.content_type), std::move(response.body)};
    }
}

}  // namespace tarnik::preview
