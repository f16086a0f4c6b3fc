// How long a page waits for the answer to a small command while another page's connection
// sends 8 MiB frames: the other frames are read and parsed on their own connection's side, so
// the small command's wait should not grow with them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "e2e/bridge_client.h"
#include "platform/shell/bridge/bridge_shell.h"

namespace tarnik {
namespace {

using namespace std::chrono_literals;
using test::BridgeClient;

constexpr std::size_t kLargeFrame = 8u * 1024u * 1024u;

// Answers every command on the main loop, as a synchronous command is answered.
class LoopHandler : public IpcHandler {
public:
    explicit LoopHandler(WindowShell& shell) : shell_(shell) {}
    void invoke(IpcRequest request, ReplyFn reply) override {
        const bool large = request.args.size() > 0 && request.args.contains("blob");
        shell_.post([reply = std::move(reply), large] { reply(JsonText{large ? "\"large\"" : "\"small\""}); });
    }

private:
    WindowShell& shell_;
};

struct Bridge {
    std::unique_ptr<BridgeShell> shell;
    std::unique_ptr<LoopHandler> handler;
    std::thread loop;

    Bridge() {
        BridgeOptions options;
        options.announce = nullptr;
        options.handle_signals = false;
        shell = std::move(*open_bridge_shell(std::move(options)));
        handler = std::make_unique<LoopHandler>(*shell);
        shell->set_ipc_handler(handler.get());
        std::promise<void> ready;
        auto started = ready.get_future();
        loop = std::thread([this, &ready] {
            shell->run([&ready] {
                ready.set_value();
                return Status{};
            });
        });
        started.wait();
    }
    ~Bridge() {
        shell->exit(0);
        loop.join();
    }
    std::unique_ptr<BridgeClient> connect() { return std::move(*BridgeClient::connect(shell->port(), shell->token())); }
};

// The large frame: one 8 MiB text argument, or the same size as a JSON list of numbers (the
// costlier of the two to parse).
std::string large_frame(bool list) {
    std::string frame = R"({"id":0,"cmd":"large","args":{"blob":)";
    if (list) {
        frame += '[';
        while (frame.size() < kLargeFrame) frame += "123456,";
        frame.back() = ']';
    } else {
        frame += '"';
        frame.append(kLargeFrame, 'x');
        frame += '"';
    }
    frame += "}}";
    return frame;
}

// Arg 0: no other traffic. Arg 1: the other page sends 8 MiB text arguments back to back.
// Arg 2: it sends 8 MiB lists of numbers.
void BM_SmallReplyWhileAnotherPageSendsLargeFrames(benchmark::State& state) {
    Bridge bridge;
    auto page = bridge.connect();
    std::atomic<bool> stop{false};
    std::atomic<long> large_sent{0};
    std::thread flood;
    if (state.range(0) > 0) {
        flood = std::thread([&, frame = large_frame(state.range(0) == 2)] {
            auto other = bridge.connect();
            while (!stop.load()) {
                if (!other->send_text(frame)) break;
                if (!other->wait_reply(0, 60s)) break;
                ++large_sent;
            }
        });
        // The first large frame is on its way before measuring starts.
        while (large_sent.load() == 0 && state.range(0) > 0) std::this_thread::sleep_for(1ms);
    }
    double worst_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto reply = page->invoke("small");
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            break;
        }
        worst_ms = std::max(worst_ms, took.count());
    }
    stop = true;
    if (flood.joinable()) flood.join();
    state.counters["worst_ms"] = worst_ms;
    state.counters["large_frames"] = static_cast<double>(large_sent.load());
}
BENCHMARK(BM_SmallReplyWhileAnotherPageSendsLargeFrames)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
}  // namespace tarnik

BENCHMARK_MAIN();
