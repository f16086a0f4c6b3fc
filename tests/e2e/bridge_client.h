#pragma once
// A small client of the browser bridge for GoogleTest: plain HTTP requests, an IPC WebSocket
// connection that speaks the bridge's frames, and a `tarnik --bridge` child process.
//
//   auto app = BridgeProcess::start({.program = tarnik_path(), .env = {{"TARNIK_DATA_DIR", dir}}});
//   auto client = (*app)->connect();
//   auto settings = (*client)->invoke("get_settings");
//
// Every wait has a timeout; a timed-out WebSocket is unusable afterwards.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tarnik::test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kDefaultWait = 5000ms;

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    std::optional<std::string> host;  // default "127.0.0.1:PORT"; "" sends no Host header
    std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpResult {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& lower_name) const {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string{} : it->second;
    }
};

Result<HttpResult> http_request(std::uint16_t port, const HttpRequest& request,
                                std::chrono::milliseconds timeout = kDefaultWait);

struct WsConnectOptions {
    std::uint16_t port = 0;
    std::string target;                  // e.g. "/ipc?token=..."
    // No Origin header when unset, like a program: such a connection is served, but the
    // program refuses its commands (only our own page may run them).
    std::optional<std::string> origin;
    std::optional<std::string> host;     // default "127.0.0.1:PORT"
    std::chrono::milliseconds timeout = kDefaultWait;
};

class BridgeClient {
public:
    // A refused upgrade fails with "HTTP <status>".
    static Result<std::unique_ptr<BridgeClient>> connect(const WsConnectOptions& options);
    // "/ipc?token=TOKEN[&chat=CHAT]" on 127.0.0.1, as our own page: with Origin
    // "http://127.0.0.1:PORT".
    static Result<std::unique_ptr<BridgeClient>> connect(std::uint16_t port, const std::string& token,
                                                         const std::optional<std::string>& chat = std::nullopt);
    ~BridgeClient();
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    Status send_text(const std::string& text);
    Status send_binary(const std::string& data);

    // Sends {"id":N,"cmd":cmd,"args":args} with a fresh id and returns the id.
    Result<std::int64_t> send_request(const std::string& cmd, const Json& args = Json::object());
    // Sends a bytes call (header length, header, bytes) with a fresh id and returns the id.
    Result<std::int64_t> send_bytes_request(const std::string& cmd, const std::string& bytes);

    // The next frame not yet taken. Fails with "closed: CODE" when the server closed the
    // connection, or "timed out".
    Result<Json> next_frame(std::chrono::milliseconds timeout = kDefaultWait);
    // The reply frame with this id (null for error replies to unreadable frames); frames read
    // on the way stay queued for later calls.
    Result<Json> wait_reply(const Json& id, std::chrono::milliseconds timeout = kDefaultWait);
    // The next event frame of this name.
    Result<Json> wait_event(const std::string& event, std::chrono::milliseconds timeout = kDefaultWait);
    // The next frame that `match` accepts; frames read on the way stay queued.
    Result<Json> wait_frame(const std::function<bool(const Json&)>& match,
                            std::chrono::milliseconds timeout = kDefaultWait);

    // Request and reply in one: the value, or the command's error text.
    Result<Json> invoke(const std::string& cmd, const Json& args = Json::object(),
                        std::chrono::milliseconds timeout = kDefaultWait);
    // Request and reply in one: the whole reply frame as the text that arrived (to see the
    // order of its members).
    Result<std::string> invoke_text(const std::string& cmd, const Json& args = Json::object(),
                                    std::chrono::milliseconds timeout = kDefaultWait);

private:
    struct Impl;
    explicit BridgeClient(std::unique_ptr<Impl> impl);
    // With `raw`, the backlog is not searched and the matching frame's text is stored there.
    Result<Json> take_matching(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout,
                               std::string* raw = nullptr);

    std::unique_ptr<Impl> impl_;
    std::deque<Json> backlog_;
    std::int64_t next_id_ = 1;
};

// The line `tarnik --bridge` prints once it serves: "bridge: http://HOST:PORT/?token=TOKEN".
struct BridgeAddress {
    std::string url;
    std::string host;
    std::uint16_t port = 0;
    std::string token;
};
Result<BridgeAddress> parse_bridge_line(const std::string& line);

// A `tarnik --bridge` child process. stdout is read by the harness (the bridge line, then
// kept); stderr goes to the test's stderr.
class BridgeProcess {
public:
    struct Options {
        std::string program;  // path of build/tarnik
        std::vector<std::string> args{"--bridge", "127.0.0.1:0"};
        std::vector<std::pair<std::string, std::string>> env;  // set or replaced
        std::chrono::milliseconds start_timeout = 30000ms;
        // The child leads a process group of its own, for a program started through a wrapper
        // that leaves helpers behind (a session bus, a keyring daemon): once the child has
        // ended, whatever is left of its group is killed.
        bool own_process_group = false;
    };

    static Result<std::unique_ptr<BridgeProcess>> start(const Options& options);
    // Ends the child (SIGTERM, then SIGKILL after a grace period) if it still runs; with its
    // own process group, the whole group.
    ~BridgeProcess();
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    const BridgeAddress& address() const { return address_; }
    int pid() const { return pid_; }

    Result<std::unique_ptr<BridgeClient>> connect(const std::optional<std::string>& chat = std::nullopt) const;

    // Sends `signal` and waits for the exit: the exit code, or 128 + signal number.
    Result<int> stop(int signal, std::chrono::milliseconds timeout = kDefaultWait);
    // Waits for the child to end by itself.
    Result<int> wait(std::chrono::milliseconds timeout = kDefaultWait);
    // What the child wrote to stdout after the bridge line, so far.
    std::string output() const;

    // With its own process group: the live (not yet ended) processes of the group, and
    // SIGKILL to all of them until none is left or the time is up. True when none is left.
    std::vector<int> group_members() const;
    bool kill_group(std::chrono::milliseconds timeout = kDefaultWait);

private:
    BridgeProcess() = default;

    struct Output;
    int pid_ = -1;
    bool own_group_ = false;
    std::optional<int> status_;
    BridgeAddress address_;
    std::shared_ptr<Output> output_;
    std::thread reader_;
};

}  // namespace tarnik::test
