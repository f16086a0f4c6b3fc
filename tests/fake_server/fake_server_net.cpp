// The network side of the fake server and the test socket client: the only Beast translation
// unit of the test tools. Everything runs on one I/O thread per object, so sessions need no
// locks of their own; the routes (FakeState) lock for the test thread.
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "fake_routes.h"
#include "fake_server.h"
#include "test_pki.h"

namespace tarnik::fake {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using WsStream = websocket::stream<TlsStream>;
// Completions come back as a tuple whose first element is the error code, so a dropped connection
// or a cancelled timer is an ordinary value that the coroutines test, not an exception thrown out
// of them.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Child processes of a test must not inherit the server's sockets: a connection a child still
// holds does not end when the server closes it.
void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Letters, digits and - . _ ~ pass through; any other byte becomes % and two hex digits. The loop
// variable is unsigned so that bytes above 0x7F shift to an index of 0 to 15. Example: '+' is
// 0x2B, so c >> 4 is 2 and c & 15 is 11, giving "%2B".
std::string percent_encode_for_test(const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

// The target is split at its first "?": "/a?b=1" gives path "/a" and query "b=1". Without one,
// find returns npos, substr takes the whole target and the query stays empty. When a header is
// repeated, the last value wins.
Request to_record(const http::request<http::string_body>& req) {
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    for (const auto& field : req) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = std::string(field.value());
    }
    r.body = req.body();
    return r;
}

// One accepted socket: a reader that records what the client sends and a writer that sends
// the frames pushed to this user, in order.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(TlsStream&& stream, std::string public_key)
        : ws_(std::move(stream)), signal_(ws_.get_executor()), public_key_(std::move(public_key)) {
        // The timer serves as a wake-up signal and is never meant to expire. With the default
        // expiry each wait would complete at once and the writer would spin; at the maximum only
        // cancel() ends a wait.
        signal_.expires_at(asio::steady_timer::time_point::max());
    }

    const std::string& public_key() const { return public_key_; }

    // Call it on the I/O thread only, since the queue has no lock. The cancel wakes a writer that
    // is waiting; if the writer is in the middle of a write, the cancel does nothing and the
    // writer finds the new frame when it checks the queue again.
    void push(std::string text) {
        if (done_) return;
        out_.push_back(std::move(text));
        signal_.cancel();
    }

    // Runs for the life of the socket. on_open comes after a successful upgrade, so a failed
    // handshake is never registered and needs no on_close. It also comes before the writer starts,
    // so frames it queues go out first.
    asio::awaitable<void> run(http::request<http::string_body> req, FakeState& state,
                              std::function<void(std::shared_ptr<WsSession>)> on_open,
                              std::function<void(WsSession*)> on_close,
                              std::function<void(const std::vector<Delivery>&)> relay) {
        // The server's socket table holds only weak pointers, so this reference and the writer's
        // own one are what keep the session alive.
        auto self = shared_from_this();
        beast::get_lowest_layer(ws_).expires_never();
        auto [ec] = co_await ws_.async_accept(req, kTuple);
        if (ec) co_return;
        on_open(self);
        asio::co_spawn(ws_.get_executor(), writer(), asio::detached);
        for (;;) {
            beast::flat_buffer buffer;
            auto [rec, n] = co_await ws_.async_read(buffer, kTuple);
            (void)n;
            if (rec) break;
            // Binary frames are read and dropped. A text frame is recorded before it is relayed,
            // so a test that sees the relayed copy at the peer can already find it in
            // received_frames().
            if (ws_.got_text()) {
                std::string text = beast::buffers_to_string(buffer.data());
                state.record_frame(public_key_, text);
                relay(state.relay_frame(public_key_, text));
            }
        }
        done_ = true;
        // Wakes a writer with an empty queue so that it sees done_ and leaves. Otherwise it would
        // wait on, and its shared pointer would keep the session and its stream alive.
        signal_.cancel();
        on_close(this);
    }

private:
    // The only place that writes frames, because a websocket stream allows just one write at a
    // time. No wake-up can be lost between the empty check and the wait: push runs on the same
    // thread and there is no suspension between the two.
    asio::awaitable<void> writer() {
        auto self = shared_from_this();
        while (!done_) {
            if (out_.empty()) {
                co_await signal_.async_wait(kTuple);
                continue;
            }
            // The frame is moved out of the queue first because the write only refers to its
            // bytes, and push may change the queue while the write is pending.
            std::string text = std::move(out_.front());
            out_.pop_front();
            ws_.text(true);
            auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kTuple);
            (void)n;
            if (ec) break;
        }
        // After a failed write later pushes are dropped instead of piling up in a queue that
        // nobody empties.
        done_ = true;
    }

    WsStream ws_;
    asio::steady_timer signal_;
    std::string public_key_;
    std::deque<std::string> out_;
    bool done_ = false;
};

}  // namespace

// Test threads and the I/O thread meet here. life_mu covers starting and stopping the loop,
// sockets_mu covers the socket table and the held frames, and FakeState has its own lock. Members
// are built in the order declared, so pki must stay ahead of ca_path, which writes out its
// certificate.
struct FakeServer::Impl {
    TestPki pki;
    std::string ca_path = write_temp_pem(pki.ca_cert_pem);
    ssl::context ctx{ssl::context::tls_server};
    // Made anew for each time the server is up: dropping the loop ends every connection.
    std::optional<asio::io_context> ioc;
    std::optional<tcp::acceptor> acceptor;
    std::mutex life_mu;  // ioc and acceptor against going down and up
    std::uint16_t port = 0;
    std::atomic<std::size_t> handshakes{0};
    FakeState state;
    mutable std::mutex sockets_mu;
    // A user may have several sockets, hence the multimap. Entries are weak, so a reader must lock
    // one and expect that its session is gone.
    std::multimap<std::string, std::weak_ptr<WsSession>> sockets;
    std::atomic<bool> hold_for_offline;
    // Guarded by sockets_mu. An outage does not clear it: frames held before shut() still go to
    // the user's first socket after listen().
    std::map<std::string, std::vector<std::string>> held_frames;  // frames for users without a socket
    std::thread thread;

    explicit Impl(const Options& options)
        : pki(make_test_pki(options.certificate_names)), hold_for_offline(options.hold_for_offline) {
        // Called under the state's lock; the socket table's lock is never held while the
        // state is called.
        state.set_presence(options.presence, [this](const std::string& public_key) { return online(public_key); });
        // The certificate and key must be in the context before listen(), since the I/O thread may
        // start a handshake as soon as it runs.
        ctx.use_certificate_chain(asio::buffer(pki.server_cert_pem));
        ctx.use_private_key(asio::buffer(pki.server_key_pem), ssl::context::pem);
        std::lock_guard lock(life_mu);
        listen();
    }

    // The loop is stopped and its thread joined before the members go, because coroutines on it
    // use the state, the TLS context and the socket table. The removal takes an error code so that
    // a file already gone does not throw from a destructor.
    ~Impl() {
        std::lock_guard lock(life_mu);
        shut();
        std::error_code ec;
        std::filesystem::remove(ca_path, ec);
    }

    // On `port` (any free one the first time); life_mu held.
    void listen() {
        // An engaged ioc is what marks the server as up, so a second call changes nothing.
        if (ioc) return;
        ioc.emplace();
        acceptor.emplace(*ioc);
        // Port 0 on the first call lets the system choose. The chosen number is stored below, so
        // if it was 40001, the next listen() binds 40001 again and URLs handed out earlier stay
        // valid.
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
        acceptor->open(ep.protocol());
        close_on_exec(acceptor->native_handle());
        // Set before bind. Connections closed by the last shut() can linger in the system for a
        // while and would otherwise make binding the same port fail.
        acceptor->set_option(asio::socket_base::reuse_address(true));
        acceptor->bind(ep);
        acceptor->listen();
        port = acceptor->local_endpoint().port();
        // Spawned before the thread starts, because run() returns at once when the loop has no
        // work. The pending accept then keeps it running.
        asio::co_spawn(*ioc, accept_loop(), asio::detached);
        thread = std::thread([this] { ioc->run(); });
    }

    // Stops the loop and destroys it with every coroutine still in it, which closes the
    // listener and all connections; life_mu held.
    void shut() {
        // Must not run on the I/O thread, which would be joining itself. The join comes first so
        // that no coroutine is executing when its frame is destroyed, and the acceptor goes before
        // the loop it refers to.
        if (!ioc) return;
        ioc->stop();
        thread.join();
        acceptor.reset();
        ioc.reset();
        std::lock_guard lock(sockets_mu);
        // Sessions destroyed with the loop never reach on_close, so their entries are removed
        // here, and an outage sends no "offline" presence frames.
        sockets.clear();
    }

    // A live socket of the user other than `except`.
    bool online(const std::string& public_key, const WsSession* except = nullptr) const {
        std::lock_guard lock(sockets_mu);
        auto [from, to] = sockets.equal_range(public_key);
        for (auto it = from; it != to; ++it) {
            auto s = it->second.lock();
            if (s && s.get() != except) return true;
        }
        return false;
    }

    // Runs on the I/O thread, because push has no lock. Targets are gathered under sockets_mu as
    // shared pointers, which keeps them alive once the lock is released. A frame is held only if
    // the user has no live session, holding is on and the frame is not transient; otherwise one
    // without a target is dropped.
    void deliver(const std::vector<Delivery>& deliveries) {
        for (const auto& d : deliveries) {
            std::vector<std::shared_ptr<WsSession>> targets;
            {
                std::lock_guard lock(sockets_mu);
                auto [from, to] = sockets.equal_range(d.public_key);
                for (auto it = from; it != to; ++it) {
                    if (auto s = it->second.lock()) targets.push_back(std::move(s));
                }
                if (targets.empty() && hold_for_offline && !d.transient) held_frames[d.public_key].push_back(d.text);
            }
            for (auto& s : targets) s->push(d.text);
        }
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor->async_accept(kTuple);
            if (ec) co_return;
            close_on_exec(socket.native_handle());
            // Each connection gets its own coroutine, so a delayed or trickled reply on one does
            // not stop the loop from accepting and serving others.
            asio::co_spawn(*ioc, serve(std::move(socket)), asio::detached);
        }
    }

    // The status line and headers of a reply written by hand, announcing the whole body.
    static std::string raw_head(const Reply& reply, const char* reason) {
        return "HTTP/1.1 " + std::to_string(reply.status) + " " + reason +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
               "\r\n\r\n";
    }

    // The delay applies to each kind of reply; after it hang_up wins over cut_body, and cut_body
    // over trickle. The references stay valid because the caller awaits this coroutine. On return
    // ok is true only if the connection can carry another request.
    asio::awaitable<void> send_reply(TlsStream& stream, const Reply& reply, unsigned version, bool keep_alive,
                                     bool& ok) {
        if (reply.delay.count() > 0) {
            asio::steady_timer timer(stream.get_executor(), reply.delay);
            co_await timer.async_wait(kTuple);
        }
        if (reply.hang_up) {
            beast::get_lowest_layer(stream).close();
            ok = false;
            co_return;
        }
        if (reply.cut_body) {
            // The header announces the full length but only half follows: a body of 9 bytes sends
            // Content-Length 9 and then 4 bytes, so the client is left waiting for 5 more when the
            // connection closes.
            std::string head = raw_head(reply, "Cut") + reply.body.substr(0, reply.body.size() / 2);
            co_await asio::async_write(stream, asio::buffer(head), kTuple);
            beast::get_lowest_layer(stream).close();
            ok = false;
            co_return;
        }
        if (reply.trickle.count() > 0) {
            const std::string head = raw_head(reply, "Slow");
            auto [hec, hn] = co_await asio::async_write(stream, asio::buffer(head), kTuple);
            (void)hn;
            // The wait comes before each byte, so 3 bytes at one second each take about three
            // seconds after the header. A failed header write skips the loop, and a client that
            // leaves ends it early.
            for (std::size_t i = 0; !hec && i < reply.body.size(); ++i) {
                asio::steady_timer timer(stream.get_executor(), reply.trickle);
                co_await timer.async_wait(kTuple);
                auto [ec, n] = co_await asio::async_write(stream, asio::buffer(&reply.body[i], 1), kTuple);
                (void)n;
                if (ec) break;
            }
            beast::get_lowest_layer(stream).close();
            ok = false;
            co_return;
        }
        http::response<http::string_body> res;
        res.version(version);
        res.result(static_cast<unsigned>(reply.status));
        if (!reply.body.empty()) res.set(http::field::content_type, "application/json");
        res.body() = reply.body;
        // Set after the version, because what the Connection header has to say depends on it:
        // HTTP/1.1 keeps connections open by default, HTTP/1.0 does not. prepare_payload comes
        // after the body, whose size it turns into Content-Length.
        res.keep_alive(keep_alive);
        res.prepare_payload();
        auto [ec, n] = co_await http::async_write(stream, res, kTuple);
        (void)n;
        ok = !ec && keep_alive;
        // The reply has already promised keep-alive, so a client that pools the connection finds
        // out only when it tries to use it again.
        if (ok && reply.close_after) {
            beast::get_lowest_layer(stream).close();
            ok = false;
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        TlsStream stream(std::move(socket), ctx);
        // A client that connects but does not finish the handshake is cut off after ten seconds.
        // The loop below lifts the deadline, so an idle kept connection may wait for its next
        // request without limit.
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
        auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
        if (hec) co_return;
        ++handshakes;
        // Lives outside the loop because a read may take in the first bytes of the following
        // request, which the next round needs. The parser, in contrast, handles one message only
        // and is made anew.
        beast::flat_buffer buffer;
        for (;;) {
            beast::get_lowest_layer(stream).expires_never();
            http::request_parser<http::string_body> parser;
            // Raises the parser's default limit, which is far smaller, so that large uploads reach
            // the routes.
            parser.body_limit(64 * 1024 * 1024);
            auto [rec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
            (void)n;
            if (rec) break;
            http::request<http::string_body> req = parser.release();
            Request record = to_record(req);
            bool ok = true;
            if (websocket::is_upgrade(req)) {
                auto verdict = state.accept_socket(record);
                // The verdict holds either a reply that refuses the upgrade or the public key of
                // the socket's user. A refusal is sent without keep-alive and ends the loop.
                if (auto* refusal = std::get_if<Reply>(&verdict)) {
                    co_await send_reply(stream, *refusal, req.version(), false, ok);
                    break;
                }
                auto session = std::make_shared<WsSession>(std::move(stream), std::get<std::string>(verdict));
                co_await session->run(
                    std::move(req), state,
                    [this](std::shared_ptr<WsSession> s) {
                        // Asked before the session enters the table, since it would otherwise
                        // count itself and no socket would ever be the first.
                        const bool first = !online(s->public_key());
                        {
                            std::lock_guard lock(sockets_mu);
                            sockets.emplace(s->public_key(), s);
                            // Held frames enter the queue under the same lock that registers the
                            // socket, so they precede anything delivered to it later.
                            if (auto it = held_frames.find(s->public_key()); it != held_frames.end()) {
                                for (auto& text : it->second) s->push(std::move(text));
                                held_frames.erase(it);
                            }
                        }
                        // Outside the lock: deliver takes sockets_mu itself, and the state may
                        // call online(), which does too. The session is already registered, so
                        // presence frames addressed to this user reach it.
                        if (first) deliver(state.presence_changed(s->public_key(), true));
                    },
                    [this](WsSession* s) {
                        const std::string public_key = s->public_key();
                        {
                            std::lock_guard lock(sockets_mu);
                            for (auto it = sockets.begin(); it != sockets.end();) {
                                auto held = it->second.lock();
                                // Drops this session's entry and also expired ones of other users.
                                // The check below then tells whether the user has another socket
                                // left.
                                it = (!held || held.get() == s) ? sockets.erase(it) : std::next(it);
                            }
                        }
                        if (!online(public_key)) deliver(state.presence_changed(public_key, false));
                    },
                    [this](const std::vector<Delivery>& deliveries) { deliver(deliveries); });
                // The stream was moved into the session, so the TLS shutdown after the loop must
                // not be reached from here.
                co_return;
            }
            Routed routed = state.handle(record);
            // Frames for other users are queued before the reply is sent, so a scripted delay or a
            // hang-up on the reply does not hold them back.
            deliver(routed.deliveries);
            co_await send_reply(stream, routed.reply, req.version(), req.keep_alive(), ok);
            if (!ok) co_return;
        }
        // Reached when a read fails, for example because the client closed, or after a refused
        // upgrade. The deadline keeps a client that never answers the TLS shutdown from holding
        // this coroutine.
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
        co_await stream.async_shutdown(kTuple);
    }
};

FakeServer::FakeServer() : FakeServer(Options{}) {}
FakeServer::FakeServer(Options options) : impl_(std::make_unique<Impl>(options)) {}
// Defined here because Impl is an incomplete type in the header, where unique_ptr could not delete
// it.
FakeServer::~FakeServer() = default;

std::uint16_t FakeServer::port() const { return impl_->port; }
std::string FakeServer::rest_url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
std::string FakeServer::ws_url() const { return "wss://127.0.0.1:" + std::to_string(impl_->port) + "/ws"; }
std::string FakeServer::ca_file() const { return impl_->ca_path; }
const std::string& FakeServer::ca_pem() const { return impl_->pki.ca_cert_pem; }
std::size_t FakeServer::tls_handshakes() const { return impl_->handshakes.load(); }

void FakeServer::script(std::string method, std::string path, Reply reply) {
    impl_->state.script(std::move(method), std::move(path), std::move(reply));
}
std::vector<Request> FakeServer::requests() const { return impl_->state.requests(); }
// Both values must match exactly; "*" is no wildcard here as it is in script(). The query is not
// part of the path, so a request for "/a?x=1" is found under "/a".
std::vector<Request> FakeServer::requests_to(const std::string& method, const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : impl_->state.requests()) {
        if (r.method == method && r.path == path) out.push_back(std::move(r));
    }
    return out;
}
void FakeServer::clear_requests() { impl_->state.clear_requests(); }
std::string FakeServer::login(const std::string& public_key) { return impl_->state.login(public_key); }
void FakeServer::set_nickname(const std::string& pk, const std::string& nickname) {
    impl_->state.set_nickname(pk, nickname);
}
std::optional<std::string> FakeServer::chat_between(const std::string& a, const std::string& b) const {
    return impl_->state.chat_between(a, b);
}
void FakeServer::forget_chat(const std::string& chat_id) { impl_->state.forget_chat(chat_id); }
void FakeServer::set_next_chat_id(std::string id) { impl_->state.set_next_chat_id(std::move(id)); }
std::vector<FakeServer::ContactRequestRecord> FakeServer::contact_requests() const {
    return impl_->state.contact_requests();
}
std::vector<FakeServer::GroupRecord> FakeServer::groups() const { return impl_->state.groups(); }
std::vector<ReceivedFrame> FakeServer::received_frames() const { return impl_->state.received_frames(); }
void FakeServer::add_email_account(EmailAccount account) { impl_->state.add_email_account(std::move(account)); }
std::string FakeServer::totp_code(const std::string& pk) const { return impl_->state.totp_code(pk); }
bool FakeServer::totp_enabled(const std::string& pk) const { return impl_->state.totp_enabled(pk); }
std::vector<std::string> FakeServer::sessions_of(const std::string& pk) const { return impl_->state.sessions_of(pk); }
void FakeServer::set_profile(const std::string& public_key, const nlohmann::json& fields) {
    impl_->state.set_profile(public_key, fields);
}
std::optional<std::string> FakeServer::pinned(const std::string& chat_id) const {
    return impl_->state.pinned(chat_id);
}
std::string FakeServer::add_scheduled(const std::string& chat_id, const std::string& content) {
    return impl_->state.add_scheduled(chat_id, content);
}

void FakeServer::push_frame(const std::string& public_key, std::string text) {
    // Held across the check and the post so that go_down on another thread cannot destroy the loop
    // between them. The call returns before delivery, and a frame still waiting in the loop when
    // the server goes down is lost.
    std::lock_guard lock(impl_->life_mu);
    if (!impl_->ioc) return;
    asio::post(*impl_->ioc, [impl = impl_.get(), pk = public_key, t = std::move(text)] {
        impl->deliver({Delivery{pk, t}});
    });
}

void FakeServer::set_hostile(Hostile kind, std::string path_prefix) {
    impl_->state.set_hostile(kind, std::move(path_prefix));
}

// Turning it off does not discard frames already held; the user's next socket still receives them.
void FakeServer::set_hold_for_offline(bool hold) { impl_->hold_for_offline = hold; }

void FakeServer::go_down() {
    std::lock_guard lock(impl_->life_mu);
    impl_->shut();
}

void FakeServer::come_up() {
    std::lock_guard lock(impl_->life_mu);
    impl_->listen();
}

// The server registers a socket just after its handshake reply has gone out, so a client may be
// connected slightly before it is counted here. Tests should poll with wait_for.
std::size_t FakeServer::open_sockets(const std::string& public_key) const {
    std::lock_guard lock(impl_->sockets_mu);
    std::size_t n = 0;
    auto [from, to] = impl_->sockets.equal_range(public_key);
    for (auto it = from; it != to; ++it) n += it->second.expired() ? 0 : 1;
    return n;
}

bool FakeServer::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so even a zero timeout tries it once, and a
    // condition that becomes true during the last sleep still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ---- test socket client ----

struct TestSocket::Impl {
    // The stream, the signal and the outgoing queue belong to the I/O thread once it runs. The
    // inbox is shared with the test thread under mu, and ended is atomic because it is also read
    // without the lock.
    asio::io_context ioc;
    ssl::context ctx{ssl::context::tls_client};
    std::unique_ptr<WsStream> ws;
    asio::steady_timer signal{ioc};
    std::deque<std::string> out;  // I/O thread only
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> inbox;
    std::atomic<bool> ended{false};
    std::thread thread;

    asio::awaitable<void> reader() {
        for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws->async_read(buffer, kTuple);
            (void)n;
            if (ec) break;
            if (!ws->got_text()) continue;
            std::lock_guard lock(mu);
            inbox.push_back(beast::buffers_to_string(buffer.data()));
            cv.notify_all();
        }
        // The flag is set before both wake-ups so that whoever wakes sees it. Taking the lock
        // before notifying closes a gap: a read_text that has just found the flag unset is already
        // waiting by then and cannot miss the call.
        ended = true;
        signal.cancel();
        std::lock_guard lock(mu);
        cv.notify_all();
    }

    // Works like the server's writer: frames go out one at a time in the order sent, and the
    // signal wakes it for a new frame or for the end.
    asio::awaitable<void> writer() {
        while (!ended) {
            if (out.empty()) {
                co_await signal.async_wait(kTuple);
                continue;
            }
            std::string text = std::move(out.front());
            out.pop_front();
            ws->text(true);
            auto [ec, n] = co_await ws->async_write(asio::buffer(text), kTuple);
            (void)n;
            if (ec) break;
        }
    }
};

TestSocket::TestSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Connecting is blocking and happens on the caller's thread, before the I/O thread exists. Each
// step runs only if ec is still clear, so the first failure is the one reported, including a
// refused upgrade.
std::unique_ptr<TestSocket> TestSocket::connect(const std::string& ws_url, const std::string& token,
                                                const std::string& ca_file, std::string* error) {
    auto set_error = [&](std::string text) {
        if (error) *error = std::move(text);
        return nullptr;
    };
    auto url = boost::urls::parse_absolute_uri(ws_url);
    if (!url || url->scheme() != "wss") return set_error("bad socket URL");
    const std::string host = url->host_address();
    const std::string port = url->has_port() ? std::string(url->port()) : "443";

    auto impl = std::make_unique<Impl>();
    impl->ctx.set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    impl->ctx.load_verify_file(ca_file, ec);
    if (ec) return set_error("CA file: " + ec.message());
    impl->ws = std::make_unique<WsStream>(impl->ioc, impl->ctx);
    // The server's certificate must name the host as well as chain to the given CA. The host comes
    // without brackets, so "[::1]" in a URL is checked and resolved as "::1".
    impl->ws->next_layer().set_verify_callback(ssl::host_name_verification(host));

    tcp::resolver resolver(impl->ioc);
    auto endpoints = resolver.resolve(host, port, ec);
    if (!ec) beast::get_lowest_layer(*impl->ws).connect(endpoints, ec);
    if (!ec) impl->ws->next_layer().handshake(ssl::stream_base::client, ec);
    if (!ec) {
        // Encoding keeps characters of the token from being read as query syntax: "a+b&c" is sent
        // as "a%2Bb%26c".
        std::string target = std::string(url->encoded_path()) + "?token=" + percent_encode_for_test(token);
        impl->ws->handshake(std::string(url->encoded_host_and_port()), target, ec);
    }
    if (ec) return set_error(ec.message());

    // Must precede the writer's first wait, which would otherwise complete at once and loop
    // without pause.
    impl->signal.expires_at(asio::steady_timer::time_point::max());
    // The coroutines keep this plain pointer. It stays valid because moving the unique_ptr does
    // not move the Impl, and the destructor joins the thread before the Impl is freed.
    Impl* raw = impl.get();
    asio::co_spawn(raw->ioc, raw->reader(), asio::detached);
    asio::co_spawn(raw->ioc, raw->writer(), asio::detached);
    raw->thread = std::thread([raw] { raw->ioc.run(); });
    return std::make_unique<TestSocket>(std::move(impl));
}

TestSocket::~TestSocket() {
    // The close is posted because the stream may be used only on the I/O thread. It makes the
    // pending read fail, which sets ended. If the loop has already run out of work the handler
    // never runs, but then ended is set and the wait returns at once.
    asio::post(impl_->ioc, [impl = impl_.get()] {
        boost::system::error_code ec;
        beast::get_lowest_layer(*impl->ws).close();
        (void)ec;
    });
    FakeServer::wait_for([this] { return impl_->ended.load(); }, std::chrono::seconds(2));
    impl_->ioc.stop();
    impl_->thread.join();
}

std::optional<std::string> TestSocket::read_text(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mu);
    impl_->cv.wait_for(lock, timeout, [this] { return !impl_->inbox.empty() || impl_->ended; });
    // Frames that arrived before the socket ended are still handed out, one per call. An empty
    // result means either a timeout or the end; closed() tells them apart.
    if (impl_->inbox.empty()) return std::nullopt;
    std::string text = std::move(impl_->inbox.front());
    impl_->inbox.pop_front();
    return text;
}

// Returns before the frame is written and reports no failure: a frame sent after the socket has
// ended goes nowhere.
void TestSocket::send_text(std::string text) {
    asio::post(impl_->ioc, [impl = impl_.get(), t = std::move(text)]() mutable {
        impl->out.push_back(std::move(t));
        impl->signal.cancel();
    });
}

// May be true while read_text still has frames to return.
bool TestSocket::closed() const { return impl_->ended; }

}  // namespace tarnik::fake
