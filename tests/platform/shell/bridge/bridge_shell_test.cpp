/*
 * Runs a real bridge shell on a loopback port inside the test process and talks to it over
 * WebSocket and plain HTTP, as a page or another program would. The fixture opens the shell and
 * runs its loop on a separate thread, while ordinary commands go to a fake handler that records
 * each call and acts by the command's name. Names that start with "shell:" are answered by the
 * shell and do not reach the handler. Handler calls come in off the loop thread and can overlap,
 * so its records are guarded by a mutex. Teardown releases a held call, stops the loop, destroys
 * the shell and only then joins late workers.
 */
#include "platform/shell/bridge/bridge_shell.h"

#include <optional>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "common/log.h"
#include "config/asset_table.h"
#include "config/default_page/default_assets.h"
#include "config/version.h"
#include "e2e/bridge_client.h"
#include "platform/shell/bridge/bridge_protocol.h"
#include "platform/shell/page_interface.h"
#include "support/log_capture.h"

namespace tarnik {
namespace {

using namespace std::chrono_literals;
using test::BridgeClient;
using test::HttpRequest;
using test::http_request;

// A scripted command dispatcher: what each command does is named by the command.
class FakeHandler : public IpcHandler {
public:
    // A copy of what the shell handed over for one request. The thread id is kept so that a test
    // can prove the call did not run on the loop.
    struct Call {
        std::string cmd;
        Json args;
        bool bytes;
        std::vector<std::string> duplicate_keys;
        IpcCaller caller;
        std::thread::id thread;
    };

    // Not owned. The fixture sets it before the loop starts, and the emit, hook and has_window
    // commands use it without a check.
    WindowShell* shell = nullptr;

    // A thread that is still joinable when destroyed would end the whole process.
    ~FakeHandler() override { join_workers(); }

    // Records the call, then lets the command name choose what happens. Depending on the branch
    // the reply is given at once, given from a worker thread, given twice, or not given at all,
    // which covers the ways a real dispatcher can treat it. Several connections may be in here at
    // the same time, so the mutex is held only around shared fields and not while a command waits.
    void invoke(IpcRequest request, ReplyFn reply_text) override {
        const std::string& cmd = request.command;
        const Json& args = request.args;
        {
            // The call is recorded before any reply goes out, so a client that has its answer can
            // rely on finding the call in calls().
            std::lock_guard lock(mutex_);
            calls_.push_back({cmd, args, request.bytes_payload, request.duplicate_keys, request.caller,
                              std::this_thread::get_id()});
        }
        // Turns a JSON result into the text reply that the shell expects and passes errors
        // through. Bytes that are not UTF-8 are replaced, because dump would otherwise throw on
        // them. The reply function is captured by value so that this wrapper can move to another
        // thread.
        auto reply = [reply_text](Result<Json> value) {
            if (!value) return reply_text(fail(value.error()));
            reply_text(JsonText{value->dump(-1, ' ', false, Json::error_handler_t::replace)});
        };
        if (cmd == "echo") return reply(args);
        // A record written in field order, as the dispatcher writes them.
        if (cmd == "record") return reply_text(JsonText{R"({"zeta":1,"alpha":"a\u00e9","mid":[true]})"});
        if (cmd == "fail") return reply(fail("refused: " + args.value("why", std::string())));
        if (cmd == "sizes") {
            // An argument object that may hold raw bytes: each binary value by its size.
            Json out = Json::object();
            for (const auto& [key, value] : args.items()) {
                out[key] = value.is_binary() ? Json(value.get_binary().size()) : value;
            }
            return reply(out);
        }
        if (cmd == "bytes") {
            // Throws unless the arguments are one binary value, so this command has to be sent as
            // a bytes frame without a bytes_key.
            const auto& data = args.get_binary();
            return reply(Json{{"size", data.size()}, {"text", std::string(data.begin(), data.end())}});
        }
        if (cmd == "slow") {
            // Answers from another thread after a delay, as an asynchronous command does.
            std::lock_guard lock(mutex_);
            // The request ends with this call, so the numbers are copied out of it and the reply
            // is moved into the thread. The worker may outlive the connection and even the shell.
            workers_.emplace_back([reply = std::move(reply), ms = args.value("ms", 0), n = args.value("n", 0)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                reply(Json{{"n", n}});
            });
            return;
        }
        if (cmd == "drop") return;  // the reply function goes out of scope unanswered
        if (cmd == "hold") {
            // Holds its connection's side until the test lets go, as a long frame does.
            std::shared_future<void> gate;
            {
                // The gate is copied under the mutex and waited on without it. Waiting with the
                // mutex held would block every other connection's calls as well.
                std::lock_guard lock(mutex_);
                gate = gate_;
            }
            // A promise can be set only once, so a test may send one "hold" and no more.
            held_.set_value();
            gate.wait();
            return reply(Json("released"));
        }
        // The second answer is there to be ignored by the shell; a request gets one reply.
        if (cmd == "twice") {
            reply(Json("first"));
            return reply(Json("second"));
        }
        // The reply function is destroyed unused while the exception leaves, so the shell sees
        // both a throw and a dropped reply and must still answer only once.
        if (cmd == "throw") throw std::runtime_error("handler bug");
        if (cmd == "emit") {
            // The arguments are const, and reading a missing key from a const JSON object is
            // undefined, so callers must send both event and payload.
            shell->emit(args["event"].get<std::string>(), args["payload"]);
            return reply(Json(nullptr));
        }
        if (cmd == "emit_to") {
            shell->emit_to(args["window"].get<std::string>(), args["event"].get<std::string>(), args["payload"]);
            return reply(Json(nullptr));
        }
        if (cmd == "hook") {
            shell->call_page_hook(args["window"].get<std::string>(), args["hook"].get<std::string>(),
                                  args["arg"].get<std::string>());
            return reply(Json(nullptr));
        }
        if (cmd == "has_window") return reply(Json(shell->has_window(args["window"].get<std::string>())));
        reply(fail("unknown command " + cmd));
    }

    // Returns a copy, so a test can look through it while further calls are being recorded.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Takes the list out under the mutex and joins without it, so that a call arriving meanwhile
    // is not blocked. A second call finds an empty list and does nothing, which lets tests,
    // teardown and the destructor all use it.
    void join_workers() {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& w : workers) w.join();
    }

    // Set by the handler once a "hold" command is running; the test waits on it before it relies
    // on the connection being busy.
    std::promise<void> held_;
    // Set by the test, or by teardown, to let a held command finish. It must stand before gate_,
    // whose initialiser takes its future.
    std::promise<void> release_;
    std::shared_future<void> gate_ = release_.get_future().share();

private:
    // Guards calls_ and workers_, and the copying of gate_.
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<std::thread> workers_;
};

// Gives each test its own shell on its own port, with the loop running on a second thread. By the
// time a test body starts, the handler is connected and the loop has begun, so clients can connect
// at once.
class BridgeShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stands in for the stream the address is printed to. A temporary file can be read back,
        // and the system removes it on closing.
        announce_ = std::tmpfile();
        ASSERT_NE(announce_, nullptr);
        BridgeOptions options;
        // Port 0 lets the system choose, so tests running side by side do not collide; the real
        // number comes from port().
        options.host_port = "127.0.0.1:0";
        options.announce = announce_;
        // Signal handling belongs to the whole process, which here is the test runner's.
        options.handle_signals = false;
        auto opened = open_bridge_shell(std::move(options));
        ASSERT_TRUE(opened) << opened.error();
        shell_ = std::move(*opened);
        // Shell and handler point at each other. Both pointers are set before the loop thread
        // exists, so they need no lock.
        handler_.shell = shell_.get();
        shell_->set_ipc_handler(&handler_);
        std::promise<std::thread::id> ready;
        auto ready_future = ready.get_future();
        loop_ = std::thread([this, &ready] {
            // Blocks for the life of the loop and returns the code given to exit(). The result is
            // read only after the thread has been joined.
            exit_code_ = shell_->run([&ready] {
                ready.set_value(std::this_thread::get_id());
                return Status{};
            });
        });
        // Waits until the loop has called back, so loop_thread_ is known before the test body
        // runs. The promise lives on this function's stack and is used by reference, which also
        // makes the wait necessary.
        loop_thread_ = ready_future.get();
    }

    void TearDown() override {
        // A test that failed while a connection was held must not leave it held for ever.
        try {
            // Throws when the test has already opened the gate, and then there is nothing left to
            // do. It comes before stop() because a handler blocked on the gate could not finish
            // otherwise.
            handler_.release_.set_value();
        } catch (const std::future_error&) {
        }
        stop();
        // Workers are joined after the shell is gone, so a reply that comes late has to cope with
        // that in every test that leaves one running.
        handler_.join_workers();
        // Closed last, when the loop that writes to it has ended.
        if (announce_) std::fclose(announce_);
    }

    // Ends the loop, waits for it and then destroys the shell; destroying it first would pull it
    // from under the running thread. It can be called again, since an empty shell_ returns at
    // once, and the joinable check covers a test that has joined the loop itself.
    void stop() {
        if (!shell_) return;
        shell_->exit(0);
        if (loop_.joinable()) loop_.join();
        shell_.reset();
    }

    // Connects as one of the shell's own pages: without a chat as window "main", with "42" as
    // window "chat-42". On failure it records the error and returns null, so callers must check
    // the pointer before using it.
    std::unique_ptr<BridgeClient> connect(const std::optional<std::string>& chat = std::nullopt) {
        auto client = BridgeClient::connect(shell_->port(), shell_->token(), chat);
        EXPECT_TRUE(client) << client.error();
        return client ? std::move(*client) : nullptr;
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(shell_->port()); }

    // Reads the file from its start each time, so it can be called repeatedly until the line
    // appears. Text longer than the buffer is put together from several reads.
    std::string announced() {
        std::fflush(announce_);
        std::rewind(announce_);
        std::string text;
        char buf[512];
        while (std::fgets(buf, sizeof buf, announce_)) text += buf;
        return text;
    }

    // Declared before shell_ and so destroyed after it, because the shell keeps a plain pointer to
    // the handler.
    FakeHandler handler_;
    std::unique_ptr<BridgeShell> shell_;
    std::thread loop_;
    std::thread::id loop_thread_;
    // Stays -1 until run() has returned; join loop_ before reading it.
    int exit_code_ = -1;
    std::FILE* announce_ = nullptr;
};

TEST_F(BridgeShellTest, AnnouncesOneLineWithPortAndToken) {
    EXPECT_TRUE(std::regex_match(shell_->token(), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(shell_->url(), "http://127.0.0.1:" + std::to_string(shell_->port()) + "/?token=" + shell_->token());
    // The line follows the set-up step on the loop, so it may come a moment after `ready`.
    std::string line = announced();
    // Waits at most 500 times 10 ms, about five seconds, and stops as soon as there is any text.
    for (int i = 0; i < 500 && line.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        line = announced();
    }
    // Compares everything written so far, so a second line or other output before the address
    // would fail too.
    EXPECT_EQ(line, "bridge: " + shell_->url() + "\n");
    EXPECT_NE(shell_->port(), 0);
}

// Follows a request through the whole path: client, connection, handler and back. Values, refusals
// from the handler and unknown commands must all arrive as the handler gave them.
TEST_F(BridgeShellTest, RequestsReachTheHandlerOffTheLoopAndRepliesComeBack) {
    auto client = connect();
    ASSERT_TRUE(client);
    auto echoed = client->invoke("echo", {{"text", "привет"}, {"n", 3}});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(*echoed, (Json{{"text", "привет"}, {"n", 3}}));

    auto failed = client->invoke("fail", {{"why", "no"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "refused: no");

    auto unknown = client->invoke("nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown command nope");

    // Reply frames carry exactly the documented members.
    auto id = client->send_request("echo", Json::object());
    ASSERT_TRUE(id);
    auto frame = client->wait_reply(*id);
    ASSERT_TRUE(frame) << frame.error();
    // Compares the whole object, so an additional member in the frame would fail as well.
    EXPECT_EQ(*frame, (Json{{"id", *id}, {"ok", true}, {"value", Json::object()}}));

    // Every call so far came from one ordinary page connection, so they must agree on window,
    // origin and the built-in page mark.
    for (const auto& call : handler_.calls()) {
        EXPECT_NE(call.thread, loop_thread_) << call.cmd << ": frames are parsed and handed over on their connection's side";
        EXPECT_FALSE(call.bytes);
        EXPECT_EQ(call.caller.window, "main");
        EXPECT_EQ(call.caller.origin, "http://" + host());
        EXPECT_TRUE(call.caller.builtin_page) << "our own origin with the token";
    }
}

// The handler's text is put into the reply without being parsed, while the request's repeated keys
// are parsed and reported beside the arguments. Both directions are checked on one connection.
TEST_F(BridgeShellTest, ValueTextGoesOutAsItStandsAndRepeatedKeysAreNoted) {
    auto client = connect();
    ASSERT_TRUE(client);
    auto text = client->invoke_text("record");
    ASSERT_TRUE(text) << text.error();
    const auto value_at = text->find(R"("value":{"zeta":1,"alpha":"a\u00e9","mid":[true]})");
    EXPECT_NE(value_at, std::string::npos) << *text;

    ASSERT_TRUE(client->send_text(R"({"id":70,"cmd":"echo","args":{"a":1,"b":{"c":1,"c":2},"a":3}})"));
    auto echoed = client->wait_reply(70);
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ((*echoed)["value"], (Json{{"a", 3}, {"b", {{"c", 2}}}}));
    auto calls = handler_.calls();
    ASSERT_FALSE(calls.empty());
    // The repeat inside "b" is met before the second "a", hence this order. In the echoed value
    // the later ones have won: a is 3 and c is 2.
    EXPECT_EQ(calls.back().duplicate_keys, (std::vector<std::string>{"/b/c", "/a"}));

    // A frame that names its command or id twice is refused before any handler sees it.
    const auto before = handler_.calls().size();
    ASSERT_TRUE(client->send_text(R"({"id":71,"cmd":"echo","cmd":"fail","args":{}})"));
    // The refusal carries no usable id, so the test takes the next frame instead of waiting for
    // reply 71.
    auto refused = client->next_frame();
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ((*refused)["error"], std::string(bridge::kErrRepeatedKey));
    EXPECT_EQ(handler_.calls().size(), before);
}

// Without an Origin header the token alone opens the connection, but the caller is not marked as
// the built-in page and its origin is empty. The window name still comes from the chat parameter.
TEST_F(BridgeShellTest, AProgramWithoutOriginIsNotOneOfOurPages) {
    test::WsConnectOptions options;
    options.port = shell_->port();
    options.target = "/ipc?token=" + shell_->token() + "&chat=5";
    auto client = BridgeClient::connect(options);
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE((*client)->invoke("echo"));
    auto calls = handler_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caller.window, "chat-5");
    EXPECT_EQ(calls[0].caller.origin, "");
    EXPECT_FALSE(calls[0].caller.builtin_page);
}

// One connection's frame being handled holds up that connection only: another page is read,
// answered and sent events meanwhile.
TEST_F(BridgeShellTest, ABusyConnectionDoesNotHoldUpAnother) {
    auto busy = connect();
    auto other = connect();
    ASSERT_TRUE(busy && other);
    auto held = handler_.held_.get_future();
    auto id = busy->send_request("hold");
    ASSERT_TRUE(id);
    // Makes sure the handler is really inside "hold". Without this wait the checks below could run
    // before the frame was picked up and would prove nothing. The 20 seconds are only an upper
    // bound.
    ASSERT_EQ(held.wait_for(20s), std::future_status::ready);

    auto echoed = other->invoke("echo", {{"n", 1}});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(*echoed, (Json{{"n", 1}}));
    // The event goes to every window, the busy one included; its copy is looked for at the end of
    // the test.
    ASSERT_TRUE(other->invoke("emit", {{"event", "tick"}, {"payload", 2}}));
    EXPECT_TRUE(other->wait_event("tick"));
    bool loop_ran = false;
    std::promise<void> posted;
    // Shows that the loop itself is free too. The posted task uses local variables by reference,
    // so the test waits for it before going on.
    shell_->post([&] {
        loop_ran = true;
        posted.set_value();
    });
    ASSERT_EQ(posted.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(loop_ran);

    handler_.release_.set_value();
    auto reply = busy->wait_reply(*id);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["value"], "released");
    // The event was sent while this connection was held, so it must have been kept for it and not
    // dropped.
    auto tick = busy->wait_event("tick");
    EXPECT_TRUE(tick) << "the busy page gets the event once it is free";
}

// The id is what ties a reply to its request, because the order of replies follows the commands
// and not the requests. Three requests go out before any answer is read.
TEST_F(BridgeShellTest, AsynchronousRepliesArriveOutOfOrderWithTheirIds) {
    auto client = connect();
    ASSERT_TRUE(client);
    // The 400 ms against 10 ms leave a wide gap, so the slow command should finish last even on a
    // loaded machine.
    auto slow = client->send_request("slow", {{"ms", 400}, {"n", 1}});
    auto quick = client->send_request("slow", {{"ms", 10}, {"n", 2}});
    auto sync = client->send_request("echo", {{"n", 3}});
    ASSERT_TRUE(slow && quick && sync);

    std::vector<Json> frames;
    for (int i = 0; i < 3; ++i) {
        auto frame = client->next_frame();
        ASSERT_TRUE(frame) << frame.error();
        frames.push_back(*frame);
    }
    // Only the last place is checked. The quick worker and the direct echo may finish in either
    // order.
    EXPECT_EQ(frames.back()["id"], *slow) << "the slow command answers last";
    for (const auto& frame : frames) {
        ASSERT_TRUE(frame["ok"].get<bool>());
        const auto id = frame["id"].get<std::int64_t>();
        const int n = frame["value"]["n"].get<int>();
        // Each n must belong to its own id: slow has 1, quick has 2 and the echo has 3.
        EXPECT_EQ(n, id == *slow ? 1 : id == *quick ? 2 : 3);
    }
}

// Covers the handler's odd endings: a reply function thrown away, an exception, and a second
// answer. The shell must turn each into one reply, or a page would wait for ever or match an
// answer to the wrong request.
TEST_F(BridgeShellTest, EveryRequestGetsExactlyOneAnswer) {
    auto client = connect();
    ASSERT_TRUE(client);
    auto dropped = client->invoke("drop");
    ASSERT_FALSE(dropped);
    // Nobody called the reply function, so its disappearance is what triggers this error.
    EXPECT_EQ(dropped.error(), "command ended without a reply");

    auto thrown = client->invoke("throw");
    ASSERT_FALSE(thrown);
    // The page gets a fixed text; the exception's own message, "handler bug", is not passed on.
    EXPECT_EQ(thrown.error(), "command failed unexpectedly");

    auto twice = client->send_request("twice");
    ASSERT_TRUE(twice);
    auto first = client->wait_reply(*twice);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["value"], "first");
    // The second answer is dropped: the next frame belongs to the next request.
    auto next = client->send_request("echo", {{"after", true}});
    ASSERT_TRUE(next);
    // Takes whatever frame comes next. Waiting for the id could pass over a stray second answer
    // without noticing it.
    auto frame = client->next_frame();
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ((*frame)["id"], *next);
}

TEST_F(BridgeShellTest, BytesFramesReachTheHandlerAsBytes) {
    auto client = connect();
    ASSERT_TRUE(client);
    // Four raw bytes and five of text. The zero byte needs the explicit length, and FE and FF are
    // not valid in UTF-8, so a text frame could not carry them as they are.
    const std::string payload("\x00\x01\xfe\xff tail", 9);
    auto id = client->send_bytes_request("bytes", payload);
    ASSERT_TRUE(id);
    auto reply = client->wait_reply(*id);
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
    EXPECT_EQ((*reply)["value"]["size"], payload.size());
    auto calls = handler_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].bytes);
    // The exact bytes are compared on the recorded call. In the reply's text FE and FF have been
    // replaced, so only its size is of use there.
    EXPECT_EQ(std::string(calls[0].args.get_binary().begin(), calls[0].args.get_binary().end()), payload);

    // Three bytes are too few for the four-byte length prefix. No id can be read from them, so the
    // refusal comes back with a null id.
    ASSERT_TRUE(client->send_binary("abc"));
    auto refused = client->wait_reply(nullptr);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ((*refused)["error"], bridge::kErrBadBytesFrame);
}

// A frame that cannot be understood costs only that frame. Each bad one gets an error reply, with
// its id where one could be read, and the next is sent on the same connection.
TEST_F(BridgeShellTest, BadFramesGetErrorRepliesAndTheConnectionStays) {
    auto client = connect();
    ASSERT_TRUE(client);
    struct Case {
        std::string text;
        Json id;
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {"{not json", nullptr, bridge::kErrNotJson},
        {"[]", nullptr, bridge::kErrNotObject},
        {R"({"cmd":"echo"})", nullptr, bridge::kErrNoId},
        {R"({"id":41,"hello":1})", 41, bridge::kErrUnknownFrame},
        {R"({"id":42,"cmd":["echo"]})", 42, bridge::kErrBadCmd},
        {R"({"id":43,"cmd":"echo","args":[1]})", 43, bridge::kErrBadArgs},
        {std::string(50000, '[') + std::string(50000, ']'), nullptr, bridge::kErrTooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        ASSERT_TRUE(client->send_text(c.text));
        auto reply = client->next_frame();
        ASSERT_TRUE(reply) << reply.error();
        // Replies are compared whole and in sending order, so a missing or doubled answer would
        // shift all later rows.
        EXPECT_EQ(*reply, (Json{{"id", c.id}, {"ok", false}, {"error", c.error}}));
    }
    EXPECT_TRUE(client->invoke("echo")) << "the same connection still serves";
    // The single call is the echo just above.
    EXPECT_TRUE(handler_.calls().size() == 1u) << "no bad frame reached the handler";
}

// A page's script error goes to the program's log as one warning line, without an answer,
// and without the page address's token.
TEST_F(BridgeShellTest, PageErrorReportsAreLoggedAndNotAnswered) {
    // Keeps the last 16 log lines in memory. The pattern writes level, logger name and message
    // with bars between them, so one comparison covers all three.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink->set_pattern("%l|%n|%v");
    // Held in an optional so that it can be detached in the middle of the test, before the lines
    // are read.
    std::optional<tarnik::testing::ScopedLogSink> attached(std::in_place, log::app(), sink);
    auto client = connect();
    ASSERT_TRUE(client);
    // The token is placed in both the message and the source address, and the message has a line
    // break, so each kind of clean-up is exercised.
    const std::string report = Json{{"page_error",
                                     {{"message", "TypeError: x is undefined\nat token=" + shell_->token()},
                                      {"source", "http://" + host() + "/?token=" + shell_->token()},
                                      {"line", 12}}}}
                                   .dump();
    ASSERT_TRUE(client->send_text(report));
    // The next reply on the connection is the echo's: the report was not answered.
    auto echoed = client->invoke("echo", {{"after", true}});
    // The report was sent before the echo on the same connection, so with the echo answered its
    // log line has already been written.
    attached.reset();
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(*echoed, (Json{{"after", true}}));
    const auto lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 1u);
    // The line break has become a space and the token in the message an ellipsis. The source has
    // lost its whole query, and the line number follows it, giving "/:12" at the end.
    EXPECT_EQ(lines[0], "warning|zedizevar_lib|page error: TypeError: x is undefined at token=… (http://" + host() +
                            "/:12)\n");
    EXPECT_EQ(handler_.calls().size(), 1u) << "only the echo reached the handler";
}

// A bytes frame may be larger than a text frame. The file travels as the member "data" beside
// "fileName", and the handler answers with its size instead of sending the content back.
TEST_F(BridgeShellTest, AnUploadLargerThanATextFrameTravelsAsOneBytesArgument) {
    auto client = connect();
    ASSERT_TRUE(client);
    const std::string header = R"({"id":5,"cmd":"sizes","args":{"fileName":"big.bin"},"bytes_key":"data"})";
    std::string frame;
    // The header's length in four bytes, highest first; the data after the header needs no length
    // of its own.
    for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<char>((header.size() >> shift) & 0xFF));
    frame += header;
    // Exceeds the text limit by 4096 bytes, so the frame gets through only if bytes frames are
    // measured against their own limit.
    const std::size_t size = bridge::kMaxMessageBytes + 4096;
    frame.append(size, 'x');
    ASSERT_TRUE(client->send_binary(frame));
    auto reply = client->wait_reply(5);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["value"], (Json{{"fileName", "big.bin"}, {"data", size}})) << reply->dump();
    auto calls = handler_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].bytes) << "an argument object, not a bytes payload";
    EXPECT_TRUE(client->invoke("echo")) << "the same connection still serves";
}

// Text and bytes frames each have their own size limit. Going over it ends the connection that
// sent the frame, while one already open and one opened afterwards keep working.
TEST_F(BridgeShellTest, OversizedFrameClosesOnlyThatConnection) {
    struct Case {
        const char* what;
        std::size_t size;
        bool text;
    };
    // Each size is a single byte over its limit, so the boundary itself is tested.
    const Case cases[] = {
        {"bytes over the upload limit", bridge::kMaxBytesMessageBytes + 1, false},
        {"text over the text limit", bridge::kMaxMessageBytes + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bystander = connect();
        auto client = connect();
        ASSERT_TRUE(client && bystander);
        // The result of sending is ignored on purpose: the shell may close the connection while
        // the client is still writing. What counts is the close code read afterwards.
        if (c.text) {
            (void)client->send_text(std::string(c.size, ' '));
        } else {
            (void)client->send_binary(std::string(c.size, 'x'));
        }
        auto after = client->next_frame(20000ms);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error(), "closed: 1009") << "message too big";

        EXPECT_TRUE(bystander->invoke("echo"));
        auto fresh = connect();
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(fresh->invoke("echo"));
    }
}

// The upgrade is refused unless path, token, Host and Origin all fit. Each refused row spoils one
// of these and keeps the token right where the token is not its subject.
TEST_F(BridgeShellTest, UpgradeNeedsTokenAndOurOwnOrigin) {
    const std::string token = shell_->token();
    const std::string port = std::to_string(shell_->port());
    struct Case {
        std::string name;
        std::string target;
        std::optional<std::string> origin;
        std::optional<std::string> host;
        bool ok;
    };
    // In the "rebound host name" row Origin and Host agree with each other and the port is right,
    // so only the demand for a loopback name refuses it. The localhost row passes because there,
    // too, both headers agree.
    const std::vector<Case> cases = {
        {"no token", "/ipc", std::nullopt, std::nullopt, false},
        {"empty token", "/ipc?token=", std::nullopt, std::nullopt, false},
        {"wrong token", "/ipc?token=" + std::string(64, 'a'), std::nullopt, std::nullopt, false},
        {"token prefix", "/ipc?token=" + token.substr(0, 32), std::nullopt, std::nullopt, false},
        {"foreign origin", "/ipc?token=" + token, "http://evil.example", std::nullopt, false},
        {"other port origin", "/ipc?token=" + token, "http://127.0.0.1:1", std::nullopt, false},
        {"opaque origin", "/ipc?token=" + token, "null", std::nullopt, false},
        {"rebound host name", "/ipc?token=" + token, "http://evil.example:" + port, "evil.example:" + port, false},
        {"other path", "/ipc/x?token=" + token, std::nullopt, std::nullopt, false},
        {"program without origin", "/ipc?token=" + token, std::nullopt, std::nullopt, true},
        {"our page", "/ipc?token=" + token, "http://127.0.0.1:" + port, std::nullopt, true},
        {"our page via localhost", "/ipc?token=" + token, "http://localhost:" + port, "localhost:" + port, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WsConnectOptions options;
        options.port = shell_->port();
        options.target = c.target;
        options.origin = c.origin;
        options.host = c.host;
        auto client = BridgeClient::connect(options);
        if (c.ok) {
            ASSERT_TRUE(client) << client.error();
            EXPECT_TRUE((*client)->invoke("echo"));
        } else {
            ASSERT_FALSE(client);
            // Either status counts as a refusal; which one a row gets is left open here.
            EXPECT_TRUE(client.error() == "HTTP 403" || client.error() == "HTTP 404") << client.error();
        }
    }
    // Three rows are accepted and each sends one echo; a refused connection adds none.
    EXPECT_TRUE(handler_.calls().size() == 3u);
}

// An event goes to every window with emit and to a single one with emit_to, and a page hook also
// names its window. The windows exist only through their connections, so has_window follows pages
// as they come and go.
TEST_F(BridgeShellTest, EventsReachTheirWindowsPages) {
    auto main_page = connect();
    auto chat_page = connect("42");
    ASSERT_TRUE(main_page && chat_page);
    // The connections are registered once they have answered something.
    ASSERT_TRUE(main_page->invoke("echo"));
    ASSERT_TRUE(chat_page->invoke("echo"));

    auto has_chat = main_page->invoke("has_window", {{"window", "chat-42"}});
    ASSERT_TRUE(has_chat);
    EXPECT_EQ(*has_chat, true);
    // No page has connected for chat 7, so there is no such window.
    EXPECT_EQ(*main_page->invoke("has_window", {{"window", "chat-7"}}), false);
    EXPECT_EQ(*main_page->invoke("has_window", {{"window", "main"}}), true);

    // From the loop and from another thread alike.
    ASSERT_TRUE(main_page->invoke("emit", {{"event", "status"}, {"payload", {{"online", true}}}}));
    // Joined at once, so emit has returned before the pages are read.
    std::thread([this] { shell_->emit("from_worker", 5); }).join();
    for (auto* page : {main_page.get(), chat_page.get()}) {
        auto event = page->wait_event("status");
        ASSERT_TRUE(event) << event.error();
        EXPECT_EQ(*event, (Json{{"event", "status"}, {"payload", {{"online", true}}}}));
        auto worker_event = page->wait_event("from_worker");
        ASSERT_TRUE(worker_event) << worker_event.error();
        EXPECT_EQ((*worker_event)["payload"], 5);
    }

    ASSERT_TRUE(main_page->invoke("emit_to", {{"window", "chat-42"}, {"event", "only_chat"}, {"payload", 1}}));
    ASSERT_TRUE(main_page->invoke("emit_to", {{"window", "main"}, {"event", "only_main"}, {"payload", 2}}));
    ASSERT_TRUE(main_page->invoke("hook", {{"window", "chat-42"}, {"hook", "__trayStatus"}, {"arg", "away"}}));
    // Takes the next frame without filtering. Had the event for "main" come here as well, it would
    // appear before the hook, since it was sent in between.
    auto chat_first = chat_page->next_frame();
    ASSERT_TRUE(chat_first);
    EXPECT_EQ((*chat_first)["event"], "only_chat");
    auto chat_hook = chat_page->next_frame();
    ASSERT_TRUE(chat_hook);
    EXPECT_EQ(*chat_hook, (Json{{"hook", "__trayStatus"}, {"arg", "away"}}));
    auto main_first = main_page->wait_event("only_main");
    ASSERT_TRUE(main_first);
    EXPECT_EQ((*main_first)["payload"], 2);

    chat_page.reset();
    // The closed page's window is gone once the bridge has seen the close.
    bool gone = false;
    // The close is noticed some time after the client goes away, so the question is repeated up to
    // 100 times, 10 ms apart.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = *main_page->invoke("has_window", {{"window", "chat-42"}}) == false;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

// Shell operations travel as ordinary requests, but the shell answers them before the handler is
// asked. The window operations return null, although there is no window here to act on.
TEST_F(BridgeShellTest, ShellOperationsAreAnsweredByTheShellItself) {
    auto client = connect();
    ASSERT_TRUE(client);
    auto version = client->invoke("shell:app.version");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, kProgramVersion);
    for (const char* op : {"shell:window.minimize", "shell:window.toggle_maximize", "shell:window.close",
                           "shell:window.start_dragging"}) {
        auto done = client->invoke(op);
        ASSERT_TRUE(done) << op << ": " << done.error();
        EXPECT_TRUE(done->is_null());
    }
    auto refused = client->invoke("shell:window.show");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Command window.show not allowed by ACL");
    // Neither the accepted nor the refused operations were passed on.
    EXPECT_TRUE(handler_.calls().empty());
}

// Loads the page as a browser would: first the page with the token, then the interface script its
// markup names, then an asset. Types, headers and the place of the injected script are checked on
// the way.
TEST_F(BridgeShellTest, ServesAssetsWithTypesHeadersAndTheInjectedScript) {
    const std::string token = shell_->token();
    // The path "/" is served as the index page, although the asset table has no entry for "/".
    auto page = http_request(shell_->port(), {.target = "/?token=" + token});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->header("x-content-type-options"), "nosniff");
    EXPECT_EQ(page->header("referrer-policy"), "no-referrer");
    // The one page policy, with the bridge's socket as the only addition.
    EXPECT_EQ(page->header("content-security-policy"),
              default_page_policy()("/index.html", "ws://" + host()));
    const std::string interface_src = "/__tarnik/page_interface.js?token=" + token;
    // The script address in the page carries the token, without which the script itself is
    // refused.
    const auto shim = page->body.find("<script src=\"" + interface_src + "\"></script>");
    ASSERT_NE(shim, std::string::npos);
    EXPECT_LT(shim, page->body.find("/assets/default_page.js"));
    EXPECT_NE(page->body.find("Тарник — ЗАЩИЩЕННЫЙ МЕССЕНДЖЕР"), std::string::npos);

    // The page interface: the shells' one script, from our own origin, for the token's holder.
    auto served = http_request(shell_->port(), {.target = interface_src});
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(served->body, page_interface_script());

    // Plain assets are served without a token; the page and the interface script are the ones that
    // need it.
    auto script = http_request(shell_->port(), {.target = "/assets/default_page.js"});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(script->header("x-content-type-options"), "nosniff");
    EXPECT_EQ(script->body.find("__TARNIK__.invoke") != std::string::npos, true);

    auto head = http_request(shell_->port(), {.method = "HEAD", .target = "/assets/default_page.js"});
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->status, 200);
    // A HEAD answer states the length the body would have, taken from the GET above, and sends no
    // body.
    EXPECT_EQ(head->header("content-length"), std::to_string(script->body.size()));
    EXPECT_TRUE(head->body.empty());
}

// Every refusal must still be a proper HTTP answer with the usual header, so each row checks
// status, header and body together.
TEST_F(BridgeShellTest, RefusesWhatIsNotOurs) {
    const std::string token = shell_->token();
    struct Case {
        std::string name;
        HttpRequest request;
        int status;
    };
    // The traversal row has the right token and still gets 404, since the path is looked up as
    // written. An empty Host refuses even an asset that needs no token. The socket path asked for
    // without a handshake gives 426, HTTP's "upgrade required".
    const std::vector<Case> cases = {
        {"page without token", {.target = "/"}, 403},
        {"page with wrong token", {.target = "/index.html?token=" + std::string(64, '0')}, 403},
        {"page interface without token", {.target = "/__tarnik/page_interface.js"}, 403},
        {"page interface with wrong token", {.target = "/__tarnik/page_interface.js?token=" + std::string(64, 'f')}, 403},
        {"unknown path", {.target = "/nope"}, 404},
        {"traversal", {.target = "/assets/../index.html?token=" + token}, 404},
        {"encoded traversal", {.target = "/%2e%2e/etc/passwd"}, 404},
        {"absolute file", {.target = "/etc/passwd"}, 404},
        {"directory", {.target = "/assets/"}, 404},
        {"post", {.method = "POST", .target = "/?token=" + token}, 405},
        {"foreign host", {.target = "/?token=" + token, .host = "evil.example:" + std::to_string(shell_->port())}, 403},
        {"no host", {.target = "/assets/default_page.js", .host = ""}, 403},
        {"ipc without upgrade", {.target = "/ipc?token=" + token}, 426},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = http_request(shell_->port(), c.request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->header("x-content-type-options"), "nosniff");
        // Some of these requests contain the token in their target, so an answer that quoted the
        // target would give it back.
        EXPECT_EQ(response->body.find(token), std::string::npos);
    }
}

// Tasks posted from any thread must run on the loop thread, and the code given to exit() must be
// what run() returns.
TEST_F(BridgeShellTest, PostRunsOnTheLoopAndExitEndsItWithTheCode) {
    std::promise<std::thread::id> ran;
    // Posts from a third thread, neither the test's nor the loop's. The task refers to a local
    // promise, which is kept alive by waiting for its value below.
    std::thread([&] { shell_->post([&] { ran.set_value(std::this_thread::get_id()); }); }).join();
    EXPECT_EQ(ran.get_future().get(), loop_thread_);
    shell_->exit(7);
    // The exit code may be read only after this join. Teardown later finds the thread no longer
    // joinable and skips its own join.
    loop_.join();
    EXPECT_EQ(exit_code_, 7);
}

// The worker still holds a reply function when the shell is destroyed, and calls it afterwards.
// The test passes if that call simply does nothing.
TEST_F(BridgeShellTest, ReplyAfterTheShellIsGoneIsDropped) {
    auto client = connect();
    ASSERT_TRUE(client);
    // The 200 ms have to be long enough for the shell to be stopped while the worker still sleeps.
    ASSERT_TRUE(client->send_request("slow", {{"ms", 200}, {"n", 1}}));
    // Wait until the handler holds the reply, then end the shell before it answers.
    for (int i = 0; i < 200 && handler_.calls().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(handler_.calls().size(), 1u);
    // Destroys the shell as well as ending its loop, so the pending reply has nothing left to go
    // to.
    stop();
    handler_.join_workers();  // the late reply must neither crash nor reach a freed loop
    SUCCEED();
}

// Every shell operation our pages invoke gets an answer here, as in the desktop shell; one
// the policy grants that a headless shell does not carry out gets the desktop shell's text for
// it; and one the policy does not grant is refused with the policy's text.
TEST_F(BridgeShellTest, ShellOperationsAreAnsweredAsTheDesktopShellAnswersThem) {
    auto client = connect();
    ASSERT_TRUE(client);
    // A value holding JSON null means success with nothing to report, while an absent value means
    // that the request must fail with the text in error.
    struct Case {
        const char* op;
        Json args;
        std::optional<Json> value;  // none: `error` is the answer
        std::string error;
    };
    // The rows run in order on one connection, so "window.close" is shown to be answered without
    // ending the shell. The update check gives null, meaning that nothing is offered, which fits
    // the refusal to install in the row after it.
    const Case cases[] = {
        // what the pages invoke (ui/api/core.ts)
        {"window.minimize", Json::object(), Json(), ""},
        {"window.toggle_maximize", Json::object(), Json(), ""},
        {"window.close", Json::object(), Json(), ""},
        {"window.start_dragging", Json::object(), Json(), ""},
        {"window.is_maximized", Json::object(), Json(false), ""},
        {"app.version", Json::object(), Json(std::string(kProgramVersion)), ""},
        {"app.name", Json::object(), Json("Тарник"), ""},
        {"notification.notify", {{"title", "t"}, {"body", "b"}}, Json(), ""},
        {"shell.open", {{"path", "https://example.org/"}}, Json(), ""},
        {"updater.check", Json::object(), Json(), ""},
        {"updater.download_and_install", Json::object(), std::nullopt, "no update has been offered"},
        {"process.restart", Json::object(), std::nullopt, "restart failed"},
        // granted, but nothing a page without a desktop window can have
        {"menu.new", Json::object(), std::nullopt, "Command menu.new is not available in this shell"},
        {"tray.set_tooltip", Json::object(), std::nullopt, "Command tray.set_tooltip is not available in this shell"},
        {"window.is_visible", Json::object(), std::nullopt, "Command window.is_visible is not available in this shell"},
        // not granted
        {"window.show", Json::object(), std::nullopt, "Command window.show not allowed by ACL"},
        {"image.from_path", Json::object(), std::nullopt, "Command image.from_path not allowed by ACL"},
        {"process.spawn", Json::object(), std::nullopt, "Command process.spawn not allowed by ACL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        auto answer = client->invoke(std::string("shell:") + c.op, c.args);
        if (c.value) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, *c.value);
        } else {
            ASSERT_FALSE(answer) << answer->dump();
            EXPECT_EQ(answer.error(), c.error);
        }
    }
    // Holds for all three groups: even an operation this shell does not carry out is settled
    // without the handler.
    EXPECT_TRUE(handler_.calls().empty());
}

// The address is judged when the shell is opened, so a wrong one gives an error and no shell.
// Names other than localhost are refused in the same way as outside addresses.
TEST(BridgeShellOpen, RefusesNonLoopbackAddresses) {
    for (const char* address : {"0.0.0.0:0", "192.0.2.1:0", "example.com:0", "[::]:0"}) {
        SCOPED_TRACE(address);
        auto shell = make_bridge_shell(address);
        ASSERT_FALSE(shell);
        // Only the beginning is compared, because the refused host follows it.
        EXPECT_EQ(shell.error().rfind(std::string(bridge::kErrNotLoopback), 0), 0u) << shell.error();
    }
    // The host is fine but the port is not a number, so this is the error for a malformed address
    // and not the one for a foreign host.
    auto bad = make_bridge_shell("127.0.0.1:http");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), bridge::kErrBadAddress);
}

// The first shell takes its port while being opened, without its loop ever running, so the second
// one fails at once and not later in run().
TEST(BridgeShellOpen, PortInUseIsAClearError) {
    BridgeOptions first;
    first.announce = nullptr;
    first.handle_signals = false;
    auto a = open_bridge_shell(first);
    ASSERT_TRUE(a) << a.error();
    auto b = make_bridge_shell("127.0.0.1:" + std::to_string((*a)->port()));
    ASSERT_FALSE(b);
    // The beginning names the full address that was tried; the reason after the colon is left
    // open, as its wording depends on the system.
    EXPECT_EQ(b.error().rfind("bridge: cannot listen on 127.0.0.1:" + std::to_string((*a)->port()) + ": ", 0), 0u)
        << b.error();
}

}  // namespace
}  // namespace tarnik
