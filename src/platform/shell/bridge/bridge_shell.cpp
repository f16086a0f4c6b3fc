// The bridge's network side. All Beast code of the bridge lives in this file: one Beast
// translation unit costs minutes to compile.
#include "platform/shell/bridge/bridge_shell.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "common/fatal.h"
#include "common/log.h"
#include "config/default_page/default_assets.h"
#include "platform/shell/bridge/bridge_protocol.h"
#include "platform/shell/page_interface.h"
#include "platform/shell/page_messages.h"
#include "platform/shell/shell_ops.h"

namespace tarnik {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;
constexpr std::uint64_t kMaxRequestBody = 4 * 1024;
// Read room a connection keeps between frames; more is released after the frame.
constexpr std::size_t kKeptReadBuffer = 1024 * 1024;
// A frame is read in pieces of at most this much, so that a text frame over its limit is
// refused once the limit is passed rather than once the whole frame has arrived.
constexpr std::size_t kReadPiece = 1024 * 1024;
// Threads that read, parse and answer the connections. Each connection is a strand on them: a
// large frame holds its own connection only.
constexpr unsigned kMinNetworkThreads = 2;
constexpr unsigned kMaxNetworkThreads = 4;

constexpr std::string_view kErrListen = "bridge: cannot listen on ";
constexpr std::string_view kErrNoHandler = "no command handler is installed";
constexpr std::string_view kErrNoReply = "command ended without a reply";
constexpr std::string_view kErrHandlerThrew = "command failed unexpectedly";

constexpr std::string_view kBodyForbiddenHost = "forbidden: unknown host\n";
constexpr std::string_view kBodyForbiddenToken = "forbidden: missing or wrong token\n";
constexpr std::string_view kBodyForbiddenOrigin = "forbidden: foreign origin\n";
constexpr std::string_view kBodyNotFound = "not found\n";
constexpr std::string_view kBodyMethod = "method not allowed\n";
constexpr std::string_view kBodyUpgrade = "the IPC endpoint speaks WebSocket only\n";
constexpr std::string_view kBodyServerError = "internal error\n";

using Frame = std::shared_ptr<const std::string>;

class Core;

// One page's IPC connection.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(beast::tcp_stream stream, Core& core, std::string label, IpcCaller caller)
        : ws_(std::move(stream)), core_(core), label_(std::move(label)), caller_(std::move(caller)) {}
    ~WsSession();

    void start(http::request<http::string_body> request);
    // From any thread: the frame joins the connection's queue on its own strand.
    void send(Frame frame);
    // On the connection's strand.
    void send_here(Frame frame);
    const std::string& label() const { return label_; }
    const IpcCaller& caller() const { return caller_; }

private:
    void on_accept(beast::error_code ec);
    void do_read();
    void on_read(beast::error_code ec);
    void refuse_oversized();
    void do_write();
    void on_write(beast::error_code ec);
    void drop();

    websocket::stream<beast::tcp_stream> ws_;
    Core& core_;
    std::string label_;
    IpcCaller caller_;
    beast::flat_buffer buffer_;
    std::deque<Frame> queue_;
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool open_ = false;
    bool dropped_ = false;
};

// One HTTP connection, until it upgrades to the IPC or closes.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, Core& core) : stream_(std::move(socket)), core_(core) {}
    void start() { do_read(); }

private:
    void do_read();
    void on_read(beast::error_code ec);
    void on_write(bool keep_alive, beast::error_code ec);
    void write(http::response<http::string_body> response);

    beast::tcp_stream stream_;
    Core& core_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> response_;
};

// Everything the shell owns. Replies hold it weakly: a reply that arrives after the shell is
// gone is dropped.
class Core : public std::enable_shared_from_this<Core> {
public:
    Core(BridgeOptions options, bridge::ListenAddress address, std::string token)
        : assets_(options.assets ? std::move(options.assets) : default_asset_lookup()),
          policy_(options.policy ? std::move(options.policy) : default_page_policy()),
          announce_(options.announce),
          handle_signals_(options.handle_signals),
          address_(std::move(address)),
          token_(std::move(token)),
          acceptor_(net_),
          accept_retry_(net_) {}

    ~Core() { stop_network(); }

    Status listen() {
        beast::error_code ec;
        tcp::endpoint endpoint(asio::ip::make_address(address_.host, ec), address_.port);
        auto failed = [&](const beast::error_code& error) {
            return fail(std::string(kErrListen) + bridge::url_host(address_) + ":" + std::to_string(address_.port) +
                        ": " + error.message());
        };
        if (ec) return failed(ec);
        if (acceptor_.open(endpoint.protocol(), ec); ec) return failed(ec);
        if (acceptor_.bind(endpoint, ec); ec) return failed(ec);
        if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) return failed(ec);
        port_ = acceptor_.local_endpoint(ec).port();
        if (ec) return failed(ec);
        url_ = "http://" + bridge::url_host(address_) + ":" + std::to_string(port_) + "/?token=" + token_;
        return {};
    }

    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }
    const std::string& url() const { return url_; }
    const AssetLookup& assets() const { return assets_; }
    const PagePolicy& policy() const { return policy_; }
    asio::io_context& ioc() { return ioc_; }

    void set_handler(IpcHandler* handler) { handler_.store(handler); }

    int run(std::function<Status()> setup) {
        if (running_.exchange(true)) {
            log::app().error("bridge: the main loop is already running");
            return 1;
        }
        do_accept();
        start_network();
        if (handle_signals_) {
            signals_.emplace(ioc_, SIGINT, SIGTERM);
            signals_->async_wait([this](beast::error_code ec, int) {
                if (!ec) exit(0);
            });
        }
        asio::post(ioc_, [this, setup = std::move(setup)] {
            if (setup) {
                if (auto status = setup(); !status) fatal_stop(status.error());
            }
            if (announce_) {
                std::fprintf(announce_, "bridge: %s\n", url_.c_str());
                std::fflush(announce_);
            }
        });
        auto work = asio::make_work_guard(ioc_);
        ioc_.run();
        stop_network();
        return exit_code_.load();
    }

    void post(std::function<void()> fn) { asio::post(ioc_, std::move(fn)); }

    void exit(int code) {
        exit_code_.store(code);
        ioc_.stop();
    }

    // Sends `frame` to every open page, or to the pages of one window. Any thread.
    void broadcast(const Frame& frame, const std::optional<std::string>& label) {
        std::vector<std::shared_ptr<WsSession>> targets;
        {
            std::lock_guard lock(sessions_mutex_);
            std::erase_if(sessions_, [](const std::weak_ptr<WsSession>& s) { return s.expired(); });
            for (const auto& weak : sessions_) {
                auto session = weak.lock();
                if (session && (!label || session->label() == *label)) targets.push_back(std::move(session));
            }
        }
        for (const auto& session : targets) session->send(frame);
    }

    bool has_window(const std::string& label) {
        if (label == "main") return true;
        std::lock_guard lock(labels_mutex_);
        auto it = labels_.find(label);
        return it != labels_.end() && it->second > 0;
    }

    void note_window(const std::string& label, std::string_view what) {
        log::app().debug("bridge: {} window {} (no window to act on)", what, label);
    }

    void opened(const std::shared_ptr<WsSession>& session) {
        {
            std::lock_guard lock(sessions_mutex_);
            sessions_.push_back(session);
        }
        std::lock_guard lock(labels_mutex_);
        ++labels_[session->label()];
    }

    void closed(const std::string& label) {
        std::lock_guard lock(labels_mutex_);
        if (auto it = labels_.find(label); it != labels_.end() && --it->second <= 0) labels_.erase(it);
    }

    void dispatch(const std::shared_ptr<WsSession>& session, bool text, std::string_view data);

private:
    void start_network() {
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), kMinNetworkThreads, kMaxNetworkThreads);
        for (unsigned i = 0; i < threads; ++i) {
            network_.emplace_back([this] {
                auto work = asio::make_work_guard(net_);
                net_.run();
            });
        }
    }

    // Once the loop has ended no connection is served any more; what they still hold is freed
    // with the network context.
    void stop_network() {
        net_.stop();
        for (auto& thread : network_) {
            // The last owner of the core may be a network thread itself (a late reply).
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else if (thread.joinable()) {
                thread.join();
            }
        }
        network_.clear();
    }

    void do_accept() {
        // Each connection gets a strand of its own on the network threads.
        acceptor_.async_accept(asio::make_strand(net_), [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
            if (ec) {
                // Out of descriptors and the like: wait instead of spinning.
                log::app().warn("bridge: accept failed: {}", ec.message());
                accept_retry_.expires_after(kAcceptRetry);
                accept_retry_.async_wait([this](beast::error_code wait_ec) {
                    if (!wait_ec) do_accept();
                });
                return;
            }
            std::make_shared<HttpSession>(std::move(socket), *this)->start();
            do_accept();
        });
    }

    Result<JsonText> shell_op(const std::string& command, const Json& args, const std::string& label) {
        TARNIK_TRY_ASSIGN(auto op, parse_shell_op(command, label));
        auto answer = answer_headless(op, args);
        if (!answer.note.empty()) note_window(label, answer.note);
        // Posted behind the answer, which is on its way to the page by then.
        if (answer.exit_code) post([this, code = *answer.exit_code] { exit(code); });
        TARNIK_TRY(answer.value);
        return JsonText{answer.value->dump()};
    }

    AssetLookup assets_;
    PagePolicy policy_;
    std::FILE* announce_;
    bool handle_signals_;
    bridge::ListenAddress address_;
    std::string token_;
    std::string url_;
    std::uint16_t port_ = 0;
    std::atomic<IpcHandler*> handler_{nullptr};
    std::atomic<int> exit_code_{0};
    std::atomic<bool> running_{false};
    std::mutex labels_mutex_;
    std::map<std::string, int> labels_;
    std::mutex sessions_mutex_;
    std::vector<std::weak_ptr<WsSession>> sessions_;
    std::vector<std::thread> network_;

    // Declared last so that they go first: the sessions that the io_contexts' pending
    // handlers still own are destroyed while the members above are alive.
    asio::io_context ioc_;  // the main loop: commands' bodies, post()ed work, run()
    asio::io_context net_;  // the connections: reading, parsing, writing
    tcp::acceptor acceptor_;
    asio::steady_timer accept_retry_;
    std::optional<asio::signal_set> signals_;
};

// The one answer to one request. Answers from any thread are carried to the strand of the
// connection that asked; a second answer is ignored; a request whose reply function is
// dropped unanswered is answered with an error, so the page's promise never hangs.
class ReplyState {
public:
    ReplyState(std::weak_ptr<Core> core, std::weak_ptr<WsSession> session, Json id)
        : core_(std::move(core)), session_(std::move(session)), id_(std::move(id)) {}
    ReplyState(const ReplyState&) = delete;
    ReplyState& operator=(const ReplyState&) = delete;
    ~ReplyState() {
        if (!done_.load()) deliver(fail(std::string(kErrNoReply)));
    }

    void deliver(Result<JsonText> result) {
        if (done_.exchange(true)) return;
        auto frame = std::make_shared<const std::string>(bridge::reply_frame(id_, result));
        auto core = core_.lock();
        if (!core) return;
        if (auto session = session_.lock()) session->send(std::move(frame));
    }

private:
    std::weak_ptr<Core> core_;
    std::weak_ptr<WsSession> session_;
    Json id_;
    std::atomic<bool> done_{false};
};

// On the connection's strand: a frame is parsed and handed to the dispatcher there, so that
// its size costs only its own connection.
void Core::dispatch(const std::shared_ptr<WsSession>& session, bool text, std::string_view data) {
    if (text) {
        if (auto report = bridge::parse_page_report(data)) {
            if (auto line = page_error_text(*report)) log_page_error(*line);
            return;
        }
    }
    auto request = text ? bridge::parse_text_frame(data) : bridge::parse_bytes_frame(data);
    if (!request) {
        log::app().debug("bridge: refused a frame: {}", request.error().error);
        session->send_here(std::make_shared<const std::string>(bridge::error_frame(request.error())));
        return;
    }
    if (is_shell_op(request->cmd)) {
        session->send_here(std::make_shared<const std::string>(
            bridge::reply_frame(request->id, shell_op(request->cmd, request->args, session->label()))));
        return;
    }
    IpcHandler* handler = handler_.load();
    if (!handler) {
        session->send_here(std::make_shared<const std::string>(
            bridge::reply_frame(request->id, fail(std::string(kErrNoHandler)))));
        return;
    }
    auto state = std::make_shared<ReplyState>(weak_from_this(), session, request->id);
    IpcRequest call;
    call.command = request->cmd;
    call.args = std::move(request->args);
    call.bytes_payload = request->bytes;
    call.duplicate_keys = std::move(request->duplicate_keys);
    call.caller = session->caller();
    try {
        handler->invoke(std::move(call), [state](Result<JsonText> result) { state->deliver(std::move(result)); });
    } catch (const std::exception& e) {
        log::app().error("bridge: command {} threw: {}", request->cmd, e.what());
        state->deliver(fail(std::string(kErrHandlerThrew)));
    }
}

// ---- WebSocket session ----

WsSession::~WsSession() {
    if (open_) core_.closed(label_);
}

void WsSession::start(http::request<http::string_body> request) {
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // A page may stay quiet for hours; ping it rather than dropping it as idle.
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    // The larger limit of the two: a text frame over its own limit is refused once read.
    ws_.read_message_max(std::max(bridge::kMaxMessageBytes, bridge::kMaxBytesMessageBytes));
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

void WsSession::on_accept(beast::error_code ec) {
    if (ec) return;
    open_ = true;
    core_.opened(shared_from_this());
    do_read();
}

void WsSession::do_read() {
    ws_.async_read_some(buffer_, kReadPiece,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void WsSession::on_read(beast::error_code ec) {
    if (ec) {
        // A frame over the bytes limit has already been answered with close code 1009.
        if (ec != websocket::error::closed) log::app().debug("bridge: IPC connection ended: {}", ec.message());
        dropped_ = true;
        return;
    }
    const bool text = ws_.got_text();
    if (text && buffer_.size() > bridge::kMaxMessageBytes) return refuse_oversized();
    if (!ws_.is_message_done()) return do_read();
    // Read in place: an upload's bytes are copied once, into the command's arguments.
    const auto in = buffer_.data();
    core_.dispatch(shared_from_this(), text, std::string_view(static_cast<const char*>(in.data()), in.size()));
    buffer_.consume(buffer_.size());
    // A large frame's room is given back rather than kept for the life of the connection.
    if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
    do_read();
}

// A text frame past its limit: the connection is closed with 1009 ("message too big") as soon
// as the limit is passed, without waiting for the rest of the frame.
void WsSession::refuse_oversized() {
    buffer_.consume(buffer_.size());
    buffer_.shrink_to_fit();
    dropped_ = true;
    log::app().debug("bridge: a text frame over {} bytes; closing its IPC connection", bridge::kMaxMessageBytes);
    ws_.async_close(websocket::close_code::too_big, [self = shared_from_this()](beast::error_code) {});
}

void WsSession::send(Frame frame) {
    asio::post(ws_.get_executor(),
               [self = shared_from_this(), frame = std::move(frame)]() mutable { self->send_here(std::move(frame)); });
}

void WsSession::send_here(Frame frame) {
    if (dropped_ || !open_) return;
    queued_bytes_ += frame->size();
    if (queued_bytes_ > bridge::kMaxQueuedBytes) {
        log::app().warn("bridge: a page stopped reading; closing its IPC connection");
        drop();
        return;
    }
    queue_.push_back(std::move(frame));
    if (!writing_) do_write();
}

void WsSession::do_write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
}

void WsSession::on_write(beast::error_code ec) {
    queued_bytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (ec) {
        drop();
        return;
    }
    if (queue_.empty() || dropped_) {
        writing_ = false;
        return;
    }
    do_write();
}

void WsSession::drop() {
    if (dropped_) return;
    dropped_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

// ---- HTTP session ----

http::response<http::string_body> plain_response(http::status status, std::string_view body, unsigned version) {
    http::response<http::string_body> response{status, version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(body);
    return response;
}

void add_security_headers(http::response<http::string_body>& response, std::string_view csp) {
    response.set("X-Content-Type-Options", "nosniff");
    response.set(http::field::cache_control, "no-store");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Frame-Options", "DENY");
    response.set("Cross-Origin-Opener-Policy", "same-origin");
    response.set("Cross-Origin-Resource-Policy", "same-origin");
    if (!csp.empty()) response.set("Content-Security-Policy", csp);
}

void HttpSession::do_read() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void HttpSession::on_read(beast::error_code ec) {
    if (ec) {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
    }
    auto request = parser_->release();
    const unsigned version = request.version();
    const std::string host(request[http::field::host]);
    const std::string target(request.target());
    const std::string_view path = bridge::target_path(target);

    if (!bridge::host_allowed(host, core_.port())) {
        // Also what a page of another site sees after rebinding its DNS name to us.
        return write(plain_response(http::status::forbidden, kBodyForbiddenHost, version));
    }

    if (path == bridge::kIpcPath) {
        if (!websocket::is_upgrade(request)) {
            return write(plain_response(http::status::upgrade_required, kBodyUpgrade, version));
        }
        auto origin_field = request.find(http::field::origin);
        std::optional<std::string_view> origin;
        if (origin_field != request.end()) origin = std::string_view(origin_field->value().data(), origin_field->value().size());
        if (!bridge::origin_allowed(origin, host)) {
            log::app().warn("bridge: refused an IPC connection from a foreign origin");
            return write(plain_response(http::status::forbidden, kBodyForbiddenOrigin, version));
        }
        if (!bridge::token_matches(bridge::query_param(target, "token").value_or(""), core_.token())) {
            log::app().warn("bridge: refused an IPC connection without the right token");
            return write(plain_response(http::status::forbidden, kBodyForbiddenToken, version));
        }
        // Only our own page may run commands: a browser cannot forge its Origin, and a page of
        // ours is the one that carries our origin and the token. A program that sends no
        // Origin may connect (it gets events and the shell's own operations) but the command
        // dispatcher refuses its calls.
        IpcCaller caller;
        caller.window = bridge::connection_label(target);
        caller.origin = origin ? std::string(*origin) : std::string();
        caller.builtin_page = origin.has_value();
        auto label = caller.window;
        std::make_shared<WsSession>(std::move(stream_), core_, std::move(label), std::move(caller))
            ->start(std::move(request));
        return;
    }

    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        auto response = plain_response(http::status::method_not_allowed, kBodyMethod, version);
        response.set(http::field::allow, "GET, HEAD");
        return write(std::move(response));
    }

    // The entry page and the page interface need the token: without it a page could not
    // reach the IPC anyway. The other files are the public bytes built into the program and
    // need none.
    const std::string_view asset_path = path == "/" ? std::string_view("/index.html") : path;
    const bool entry = asset_path == "/index.html";
    const bool page_interface = asset_path == bridge::kPageInterfacePath;
    if ((entry || page_interface) &&
        !bridge::token_matches(bridge::query_param(target, "token").value_or(""), core_.token())) {
        return write(plain_response(http::status::forbidden, kBodyForbiddenToken, version));
    }
    std::optional<Asset> asset;
    if (page_interface) {
        asset = Asset{"text/javascript; charset=utf-8", std::string(page_interface_script())};
    } else {
        asset = core_.assets()(asset_path);
    }
    if (!asset) return write(plain_response(http::status::not_found, kBodyNotFound, version));

    std::string body = std::move(asset->body);
    if (entry) body = bridge::inject_page_interface(body, bridge::page_interface_src(core_.token()));
    http::response<http::string_body> response{http::status::ok, version};
    response.set(http::field::content_type, asset->mime);
    // The page policy of the desktop window, with only our IPC socket added.
    add_security_headers(response, core_.policy()(asset_path, bridge::ipc_connect_source(host)));
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    if (request.method() == http::verb::head) response.body().clear();
    write(std::move(response));
}

void HttpSession::write(http::response<http::string_body> response) {
    if (response.find("X-Content-Type-Options") == response.end()) {
        add_security_headers(response, "default-src 'none'");
        response.keep_alive(false);
        response.prepare_payload();
    }
    const bool keep_alive = response.keep_alive();
    response_ = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(stream_, *response_, [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
        self->on_write(keep_alive, ec);
    });
}

void HttpSession::on_write(bool keep_alive, beast::error_code ec) {
    response_.reset();
    if (ec || !keep_alive) {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
    }
    do_read();
}

// ---- the shell ----

class BridgeShellImpl final : public BridgeShell {
public:
    explicit BridgeShellImpl(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    std::uint16_t port() const override { return core_->port(); }
    const std::string& token() const override { return core_->token(); }
    std::string url() const override { return core_->url(); }

    void emit(const std::string& event, const Json& payload) override {
        core_->broadcast(std::make_shared<const std::string>(bridge::event_frame(event, payload)), std::nullopt);
    }
    void emit_to(const std::string& window, const std::string& event, const Json& payload) override {
        core_->broadcast(std::make_shared<const std::string>(bridge::event_frame(event, payload)), window);
    }
    void set_ipc_handler(IpcHandler* handler) override { core_->set_handler(handler); }
    int run(std::function<Status()> setup) override { return core_->run(std::move(setup)); }
    void post(std::function<void()> fn) override { core_->post(std::move(fn)); }
    bool has_window(const std::string& label) override { return core_->has_window(label); }
    void show_window(const std::string& label) override { core_->note_window(label, "show"); }
    void hide_window(const std::string& label) override { core_->note_window(label, "hide"); }
    void focus_window(const std::string& label) override { core_->note_window(label, "focus"); }
    void call_page_hook(const std::string& label, const std::string& hook, const std::string& argument) override {
        core_->broadcast(std::make_shared<const std::string>(page_hook_frame(hook, argument)), label);
    }
    void minimize_window(const std::string& label) override { core_->note_window(label, "minimise"); }
    std::optional<bool> is_window_visible(const std::string&) override { return std::nullopt; }
    std::vector<std::string> window_labels() override { return {"main"}; }
    // A browser page cannot be made to open another tab from here; the caller hears so.
    Status open_window(const WindowSpec& spec) override {
        core_->note_window(spec.label, "open");
        return fail(kBridgeNoNewWindows);
    }
    // Browser tabs close without asking the back end.
    void set_close_handler(const std::string&, std::function<bool()>) override {}
    void exit(int code) override { core_->exit(code); }

private:
    std::shared_ptr<Core> core_;
};

}  // namespace

Result<std::unique_ptr<BridgeShell>> open_bridge_shell(BridgeOptions options) {
    TARNIK_TRY_ASSIGN(auto address, bridge::parse_listen_address(options.host_port));
    TARNIK_TRY_ASSIGN(auto token, bridge::make_token());
    auto core = std::make_shared<Core>(std::move(options), std::move(address), std::move(token));
    TARNIK_TRY(core->listen());
    return std::unique_ptr<BridgeShell>(std::make_unique<BridgeShellImpl>(std::move(core)));
}

Result<std::unique_ptr<WindowShell>> make_bridge_shell(const std::string& host_port, AssetLookup assets,
                                                       PagePolicy policy) {
    BridgeOptions options;
    options.host_port = host_port;
    options.assets = std::move(assets);
    options.policy = std::move(policy);
    TARNIK_TRY_ASSIGN(auto shell, open_bridge_shell(std::move(options)));
    return std::unique_ptr<WindowShell>(std::move(shell));
}

}  // namespace tarnik
