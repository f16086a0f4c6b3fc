// The test harness's Beast code, kept in this one file.
#include "e2e/bridge_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

// Starts the bridge as a child process, reads the address it prints, and talks to it over real
// loopback sockets. Each network call starts asynchronous Beast operations and runs a private
// io_context until they finish, so the test sees plain blocking calls with deadlines. WebSocket
// frames that a caller was not waiting for go into a backlog, which later waits search first. On
// the process side, a reader thread drains the child's stdout into a buffer shared under a mutex,
// and the exit status is cached once the child has been reaped.
extern char** environ;

namespace tarnik::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::string_view kBridgePrefix = "bridge: ";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string default_host(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

tcp::endpoint loopback(std::uint16_t port) {
    return tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
}

}  // namespace

// Opens a fresh connection per call. An HTTP error status such as 404 is a normal result; only a
// transport, parse or timeout error fails.
Result<HttpResult> http_request(std::uint16_t port, const HttpRequest& request, std::chrono::milliseconds timeout) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code error;
    HttpResult result;

    http::request<http::string_body> req;
    req.method_string(request.method);
    req.target(request.target);
    req.version(11);
    const std::string host = request.host.value_or(default_host(port));
    if (!host.empty()) req.set(http::field::host, host);
    // set replaces a field of the same name, so a Host entry in request.headers overrides the one
    // above, and of two equal names the last is sent.
    for (const auto& [name, value] : request.headers) req.set(name, value);
    req.prepare_payload();
    http::response_parser<http::string_body> parser;
    // 64 MiB, above Beast's default limit; a longer body fails the read.
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD reply may state a Content-Length without sending a body; unless told to skip it, the
    // parser would wait for those bytes.
    if (request.method == "HEAD") parser.skip(true);
    beast::flat_buffer buffer;

    // Set once before the chain starts, so connect, write and read share this one time budget.
    stream.expires_after(timeout);
    // Each step starts the next from its handler. A failed step starts nothing, so the io_context
    // runs out of work and run returns with error set.
    stream.async_connect(loopback(port), [&](beast::error_code ec) {
        if (ec) {
            error = ec;
            return;
        }
        http::async_write(stream, req, [&](beast::error_code write_ec, std::size_t) {
            if (write_ec) {
                error = write_ec;
                return;
            }
            http::async_read(stream, buffer, parser, [&](beast::error_code read_ec, std::size_t) { error = read_ec; });
        });
    });
    ioc.run();
    if (error) return fail("http: " + error.message());
    auto response = parser.release();
    result.status = static_cast<int>(response.result_int());
    for (const auto& field : response) {
        // Assignment keeps only the last value when a header is repeated.
        result.headers[lower(std::string(field.name_string()))] = std::string(field.value());
    }
    result.body = std::move(response.body());
    return result;
}

// ---- WebSocket client ----

struct BridgeClient::Impl {
    // Declared before ws, which is built on it and must be destroyed first.
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    beast::flat_buffer buffer;
    // Set by a timed-out operation or a failed read. From then on nothing more is read, and the
    // destructor skips the closing handshake.
    bool broken = false;

    // Runs the started operation until it completes or `timeout` passes; on a timeout the
    // socket is cancelled and the connection counts as broken.
    template <class Start>
    beast::error_code run(std::chrono::milliseconds timeout, Start start) {
        // Still empty after run_for means the operation did not complete in time.
        std::optional<beast::error_code> result;
        // The default for the byte count lets one handler serve reads and writes, which report a
        // length, and close, which reports only an error.
        start([&result](beast::error_code ec, std::size_t = 0) { result = ec; });
        // The previous run left the context stopped for lack of work; without restart, run_for
        // would return at once.
        ioc.restart();
        ioc.run_for(timeout);
        if (!result) {
            broken = true;
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().cancel(ignored);
            ioc.restart();
            // Waits for the cancelled operation's handler. It writes to the local result through a
            // reference, so it must have run before this function returns.
            ioc.run();
            return beast::error::timeout;
        }
        return *result;
    }
};

BridgeClient::BridgeClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeClient::~BridgeClient() {
    if (!impl_ || impl_->broken) return;
    // Close politely but never wait long for it.
    impl_->run(500ms, [&](auto done) {
        impl_->ws.async_close(websocket::close_code::normal, [done](beast::error_code ec) mutable { done(ec); });
    });
}

Result<std::unique_ptr<BridgeClient>> BridgeClient::connect(const WsConnectOptions& options) {
    auto impl = std::make_unique<Impl>();
    auto& stream = beast::get_lowest_layer(impl->ws);
    beast::error_code ec;
    // One deadline for both the TCP connect and the WebSocket handshake; it is lifted once both
    // are done.
    stream.expires_after(options.timeout);
    impl->ioc.restart();
    stream.async_connect(loopback(options.port), [&](beast::error_code connect_ec) { ec = connect_ec; });
    impl->ioc.run();
    if (ec) return fail("connect: " + ec.message());

    websocket::response_type response;
    const std::string host = options.host.value_or(default_host(options.port));
    const auto origin = options.origin;
    // The origin is captured by value because the stream keeps the decorator after this call, when
    // options may be gone.
    impl->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
        if (origin) req.set(http::field::origin, *origin);
    }));
    // Zero removes Beast's limit on the size of an incoming message.
    impl->ws.read_message_max(0);
    impl->ioc.restart();
    impl->ws.async_handshake(response, host, options.target, [&](beast::error_code hs_ec) { ec = hs_ec; });
    impl->ioc.run();
    if (ec) {
        // On a declined upgrade the server's answer is in response, so its status can be reported,
        // for example "HTTP 403".
        if (ec == websocket::error::upgrade_declined) return fail("HTTP " + std::to_string(response.result_int()));
        return fail("handshake: " + ec.message());
    }
    // Without this the connect deadline would stay armed and break later reads and writes; from
    // here run does the timing.
    stream.expires_never();
    return std::unique_ptr<BridgeClient>(new BridgeClient(std::move(impl)));
}

Result<std::unique_ptr<BridgeClient>> BridgeClient::connect(std::uint16_t port, const std::string& token,
                                                            const std::optional<std::string>& chat) {
    WsConnectOptions options;
    options.port = port;
    // Token and chat are inserted as they are, so they must already be fit for a URL. Token "abc"
    // and chat "7" give "/ipc?token=abc&chat=7".
    options.target = "/ipc?token=" + token;
    if (chat) options.target += "&chat=" + *chat;
    options.origin = "http://" + default_host(port);
    return connect(options);
}

Status BridgeClient::send_text(const std::string& text) {
    impl_->ws.text(true);
    auto ec = impl_->run(kDefaultWait, [&](auto done) { impl_->ws.async_write(asio::buffer(text), done); });
    if (ec) return fail("send: " + ec.message());
    return {};
}

Status BridgeClient::send_binary(const std::string& data) {
    impl_->ws.binary(true);
    // Allows 30 seconds instead of the default 5, as binary frames can carry large payloads. The
    // buffer refers to data without copying it, which holds because run blocks until the write has
    // ended.
    auto ec = impl_->run(30000ms, [&](auto done) { impl_->ws.async_write(asio::buffer(data), done); });
    // Puts the stream back into text mode, also after a failed write.
    impl_->ws.text(true);
    if (ec) return fail("send: " + ec.message());
    return {};
}

Result<std::int64_t> BridgeClient::send_request(const std::string& cmd, const Json& args) {
    // The id is used up even if the send fails, so no two requests on this connection share one.
    const std::int64_t id = next_id_++;
    Json frame = {{"id", id}, {"cmd", cmd}, {"args", args}};
    if (auto sent = send_text(frame.dump()); !sent) return fail(sent.error());
    return id;
}

Result<std::int64_t> BridgeClient::send_bytes_request(const std::string& cmd, const std::string& bytes) {
    const std::int64_t id = next_id_++;
    const std::string header = Json{{"id", id}, {"cmd", cmd}}.dump();
    std::string frame;
    const auto length = static_cast<std::uint32_t>(header.size());
    // The header length goes first as four bytes, highest byte first. For the header
    // {"cmd":"x","id":1}, 18 bytes long, they are 00 00 00 12 in hex; the receiver needs them to
    // tell where the header ends and the raw bytes begin.
    frame.push_back(static_cast<char>(length >> 24));
    frame.push_back(static_cast<char>(length >> 16));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length));
    frame += header;
    frame += bytes;
    if (auto sent = send_binary(frame); !sent) return fail(sent.error());
    return id;
}

Result<Json> BridgeClient::next_frame(std::chrono::milliseconds timeout) {
    // Queued frames come first, oldest first, and are still handed out after the connection has
    // broken.
    if (!backlog_.empty()) {
        Json frame = std::move(backlog_.front());
        backlog_.pop_front();
        return frame;
    }
    if (impl_->broken) return fail("connection broken");
    auto ec = impl_->run(timeout, [&](auto done) { impl_->ws.async_read(impl_->buffer, done); });
    if (ec == beast::error::timeout) return fail("timed out");
    if (ec == websocket::error::closed) return fail("closed: " + std::to_string(impl_->ws.reason().code));
    if (ec) {
        impl_->broken = true;
        return fail("read: " + ec.message());
    }
    std::string text = beast::buffers_to_string(impl_->buffer.data());
    // async_read appends to the buffer, so a message left in it would run together with the next
    // one.
    impl_->buffer.consume(impl_->buffer.size());
    // Parsing without exceptions yields a discarded value for bad JSON. The message is already
    // consumed, so the connection can still be used after that failure.
    Json frame = Json::parse(text, nullptr, false);
    if (frame.is_discarded()) return fail("server sent invalid JSON: " + text.substr(0, 200));
    return frame;
}

Result<Json> BridgeClient::take_matching(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout,
                                         std::string* raw) {
    // The backlog holds parsed frames only; the text as it arrived is gone, so a caller that asks
    // for raw must get a newly read frame.
    for (auto it = backlog_.begin(); raw == nullptr && it != backlog_.end(); ++it) {
        if (match(*it)) {
            Json frame = std::move(*it);
            backlog_.erase(it);
            return frame;
        }
    }
    // The deadline covers the whole search, not each frame: with 5000 ms, an unrelated frame after
    // 1200 ms leaves 3800 ms for the rest.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Running out of time between two frames leaves the connection usable, unlike a timeout
        // inside run, which breaks it.
        if (left <= 0ms) return fail("timed out");
        if (impl_->broken) return fail("connection broken");
        auto ec = impl_->run(left, [&](auto done) { impl_->ws.async_read(impl_->buffer, done); });
        if (ec == beast::error::timeout) return fail("timed out");
        if (ec == websocket::error::closed) return fail("closed: " + std::to_string(impl_->ws.reason().code));
        if (ec) {
            impl_->broken = true;
            return fail("read: " + ec.message());
        }
        std::string text = beast::buffers_to_string(impl_->buffer.data());
        impl_->buffer.consume(impl_->buffer.size());
        Json frame = Json::parse(text, nullptr, false);
        if (frame.is_discarded()) return fail("server sent invalid JSON: " + text.substr(0, 200));
        if (match(frame)) {
            if (raw) *raw = std::move(text);
            return frame;
        }
        // Kept in arrival order, so that a later wait for this event or reply still finds it.
        backlog_.push_back(std::move(frame));
    }
}

Result<Json> BridgeClient::wait_frame(const std::function<bool(const Json&)>& match,
                                      std::chrono::milliseconds timeout) {
    return take_matching(match, timeout);
}

Result<Json> BridgeClient::wait_reply(const Json& id, std::chrono::milliseconds timeout) {
    // The "ok" member tells a reply from an event. A missing id reads as null, so a null id
    // matches replies with a null id and those with none.
    return take_matching(
        [&id](const Json& frame) { return frame.is_object() && frame.contains("ok") && frame.value("id", Json()) == id; },
        timeout);
}

Result<Json> BridgeClient::wait_event(const std::string& event, std::chrono::milliseconds timeout) {
    // An event that arrived during an earlier wait and was queued counts too, so this may return
    // at once.
    return take_matching(
        [&event](const Json& frame) {
            if (!frame.is_object()) return false;
            auto it = frame.find("event");
            return it != frame.end() && *it == event;
        },
        timeout);
}

Result<std::string> BridgeClient::invoke_text(const std::string& cmd, const Json& args,
                                              std::chrono::milliseconds timeout) {
    auto id = send_request(cmd, args);
    if (!id) return fail(id.error());
    std::string raw;
    const Json want(*id);
    // Skipping the backlog loses nothing here: the id is new, so its reply cannot have been read
    // before. A reply with "ok" false is also returned as text, not as a failure.
    auto reply = take_matching(
        [&want](const Json& frame) {
            return frame.is_object() && frame.contains("ok") && frame.value("id", Json()) == want;
        },
        timeout, &raw);
    if (!reply) return fail(reply.error());
    return raw;
}

Result<Json> BridgeClient::invoke(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
    auto id = send_request(cmd, args);
    if (!id) return fail(id.error());
    auto reply = wait_reply(*id, timeout);
    if (!reply) return fail(reply.error());
    // A successful reply without a value gives null.
    if (reply->value("ok", false)) return reply->value("value", Json());
    return fail(reply->value("error", std::string("reply without error text")));
}

// ---- child process ----

Result<BridgeAddress> parse_bridge_line(const std::string& line) {
    if (line.rfind(kBridgePrefix, 0) != 0) return fail("not a bridge line: " + line);
    BridgeAddress out;
    out.url = line.substr(kBridgePrefix.size());
    const std::string scheme = "http://";
    if (out.url.rfind(scheme, 0) != 0) return fail("bridge URL is not http: " + out.url);
    auto slash = out.url.find('/', scheme.size());
    if (slash == std::string::npos) return fail("bridge URL without path: " + out.url);
    std::string authority = out.url.substr(scheme.size(), slash - scheme.size());
    // The last colon separates the port, so a bracketed IPv6 host such as [::1] keeps its own
    // colons.
    auto colon = authority.rfind(':');
    if (colon == std::string::npos) return fail("bridge URL without port: " + out.url);
    out.host = authority.substr(0, colon);
    unsigned port = 0;
    const std::string port_text = authority.substr(colon + 1);
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Parsing into a wider type lets 65536 be refused instead of wrapping to 0, and the end check
    // refuses trailing text such as "80x".
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
        return fail("bridge URL with a bad port: " + out.url);
    }
    out.port = static_cast<std::uint16_t>(port);
    const std::string marker = "/?token=";
    if (out.url.compare(slash, marker.size(), marker) != 0) return fail("bridge URL without token: " + out.url);
    out.token = out.url.substr(slash + marker.size());
    if (out.token.empty()) return fail("bridge URL with an empty token");
    return out;
}

struct BridgeProcess::Output {
    // Guards text, which the reader thread appends to while the test may be copying it.
    std::mutex mutex;
    std::string text;
};

Result<std::unique_ptr<BridgeProcess>> BridgeProcess::start(const Options& options) {
    int pipe_fds[2];
    // With O_CLOEXEC neither pipe end survives exec in a child; only the duplicate made on its
    // stdout does.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const auto& kv) { return kv.first == key; });
        // Drops inherited entries that options.env sets, so the child sees one value per replaced
        // name.
        if (!replaced) env_strings.push_back(std::move(entry));
    }
    for (const auto& [key, value] : options.env) env_strings.push_back(key + "=" + value);
    std::vector<char*> envp;
    // The pointers lead into env_strings, which must not change from here until the spawn.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings{options.program};
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // Sockets of the test (a fake server's listener and connections among them) must not live
    // on in the child, or closing them here would not end the connections they carry.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.own_process_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid. The kill calls on -pid_ and
        // the search in group_members rely on that.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    // The path is used as given, without a PATH search. Failure comes back as the return value,
    // not in errno.
    int rc = posix_spawn(&pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, its reads would not see end of file after the child had
    // gone.
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        return fail("spawn " + options.program + ": " + std::strerror(rc));
    }

    // From here the object owns the child, so each early return below also ends it through the
    // destructor.
    std::unique_ptr<BridgeProcess> process(new BridgeProcess());
    process->pid_ = pid;
    process->own_group_ = options.own_process_group;
    process->output_ = std::make_shared<Output>();

    // Read up to the bridge line, with a deadline.
    const int fd = pipe_fds[0];
    std::string pending;
    std::optional<std::string> line;
    const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
    while (!line) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        pollfd pfd{fd, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        // Nothing arrived or the wait was interrupted; the loop goes back to check the deadline.
        if (ready <= 0) continue;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        // Other output may precede the bridge line; only that line counts.
        std::size_t newline;
        // Stops at the bridge line and leaves what follows in pending. From "starting\nbridge:
        // ...\nready\n" the remainder is "ready\n", which becomes the start of output().
        while (!line && (newline = pending.find('\n')) != std::string::npos) {
            std::string candidate = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (candidate.rfind(kBridgePrefix, 0) == 0) line = candidate;
        }
    }
    if (!line) {
        close(fd);
        std::string why = "the bridge did not announce itself";
        // The destructor ends a child that still runs; one that has ended says how.
        if (auto status = process->wait(1000ms)) {
            why += " (exited with " + std::to_string(*status) + ")";
        } else {
            why += " in time";
        }
        // Complete lines were already removed, so this shows only an unfinished last line.
        if (!pending.empty()) why += ": " + pending.substr(0, 500);
        return fail(why);
    }
    auto address = parse_bridge_line(*line);
    if (!address) {
        close(fd);
        return fail(address.error());
    }
    process->address_ = std::move(*address);
    // Must happen before the reader thread starts, as it writes the text without the lock.
    process->output_->text = std::move(pending);

    // Keep draining stdout so the child never blocks on a full pipe.
    process->reader_ = std::thread([fd, output = process->output_] {
        char chunk[4096];
        while (true) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            // End of file comes when the last process holding the write end has closed it, which
            // may be a helper that outlives the child.
            if (n <= 0) break;
            std::lock_guard lock(output->mutex);
            output->text.append(chunk, static_cast<std::size_t>(n));
        }
        close(fd);
    });
    return process;
}

Result<std::unique_ptr<BridgeClient>> BridgeProcess::connect(const std::optional<std::string>& chat) const {
    return BridgeClient::connect(address_.port, address_.token, chat);
}

Result<int> BridgeProcess::wait(std::chrono::milliseconds timeout) {
    // A child can be reaped only once; a second waitpid would fail, so the first status is kept.
    if (status_) return *status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by SIGTERM, signal 15, gives 128 + 15 = 143.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return *status_;
        }
        if (done < 0) return fail(std::string("waitpid: ") + std::strerror(errno));
        // Checked after waitpid, so a timeout of 0 still polls once; kill_group uses that.
        if (std::chrono::steady_clock::now() >= deadline) return fail("the bridge process did not end in time");
        std::this_thread::sleep_for(10ms);
    }
}

Result<int> BridgeProcess::stop(int signal, std::chrono::milliseconds timeout) {
    // Once the child is reaped its pid may belong to another process, so no signal is sent.
    if (status_) return *status_;
    ::kill(pid_, signal);
    return wait(timeout);
}

std::string BridgeProcess::output() const {
    std::lock_guard lock(output_->mutex);
    return output_->text;
}

std::vector<int> BridgeProcess::group_members() const {
    std::vector<int> out;
    if (!own_group_ || pid_ <= 0) return out;
    std::error_code ec;
    // If /proc cannot be opened, the error goes to ec and the loop has no entries.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
            continue;
        }
        // A process that ends while its file is read fails the read (ESRCH), which the stream
        // buffer reports by throwing: such a process is no longer a member.
        std::string stat;
        try {
            std::ifstream in(entry.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::ios_base::failure&) {
            continue;
        }
        // "pid (comm) state ppid pgrp ...": the command name may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        // For "4242 (my (x) app) S 1 4200" the fields after the last parenthesis are state S,
        // parent 1 and group 4200. Zombies (Z) and dead processes (X) are left out: SIGKILL cannot
        // remove them, and kill_group would wait on them until its deadline.
        if (pgrp == pid_ && state != "Z" && state != "X") out.push_back(std::stoi(name));
    }
    return out;
}

bool BridgeProcess::kill_group(std::chrono::milliseconds timeout) {
    if (!own_group_ || pid_ <= 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (!status_) (void)wait(0ms);  // reap the child itself once it has ended
        // Checked anew on each round, since a member may have forked between the scan and the
        // signal. A group id is not reused while the group has members, so the kill below still
        // reaches the right group after the child itself is reaped.
        if (group_members().empty()) return true;
        ::kill(-pid_, SIGKILL);
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

BridgeProcess::~BridgeProcess() {
    if (pid_ > 0 && !status_) {
        // Asks the helpers to end as well; stop then signals the child itself and waits up to 5
        // seconds before SIGKILL follows.
        if (own_group_) ::kill(-pid_, SIGTERM);
        if (!stop(SIGTERM, 5000ms)) {
            ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
            (void)wait(5000ms);
        }
    }
    (void)kill_group(5000ms);
    // Joined last, because the reader returns only when no process holds the pipe's write end any
    // more, helpers in the group included.
    if (reader_.joinable()) reader_.join();
}

}  // namespace tarnik::test
