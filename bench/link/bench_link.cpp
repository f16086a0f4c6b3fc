// The receiving side of the link: the receive path alone (read the frame, verify and open the
// envelope, store it, announce it) per message, and messages per second from one sender to one
// receiver through the loopback relay server.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/app.h"
#include "app/setup.h"
#include "fake_server.h"
#include "support/fake_shell.h"
#include "crypto/envelope.h"
#include "crypto/identity.h"
#include "server/transport/forwarding.h"
#include "server/link/server_events.h"
#include "server/link/receive_pipeline.h"
#include "server/link/server_link.h"
#include "support/temp_dir.h"

namespace tarnik {
namespace {

class CountingShell : public testing::FakeShell {
public:
    void emit(const std::string&, const Json&) override { ++events; }
    std::atomic<std::size_t> events{0};
};

struct Receiver {
    testing::TempDir dir;
    MemoryCredentialStore store;
    CountingShell shell;
    AsyncRuntime runtime{2};
    App app{shell, runtime, system_clock(), store, dir.path(), SetupHooks{}};
    IdentityKeyPair keys = generate_key_pair();
    std::string pk = public_key_text(keys);

    Receiver() {
        auto db = open_app_database(store, dir.path());
        if (!db) std::abort();
        app.install_state(std::make_unique<AppState>(std::move(*db)));
        app.require_state().identity.set(keys);
        app.require_state().own_profile.set(OwnProfile{"bench", pk});
    }
};

std::string message_frame(const IdentityKeyPair& sender, const std::string& recipient, int i) {
    auto env = encrypt_message(sender, recipient, as_bytes("benchmark message number " + std::to_string(i)));
    return nlohmann::json{{"type", "message"},
                          {"payload", {{"content", serialize_encrypted_message(*env)},
                                       {"sender_pk", public_key_text(sender)},
                                       {"type", "text"}}}}
        .dump();
}

void BM_ReceivePath(benchmark::State& state) {
    Receiver r;
    auto sender = generate_key_pair();
    // New envelopes as the rounds go on: a copy of an envelope already stored is dropped
    // unannounced, which is not the path measured here.
    std::vector<std::string> frames;
    std::size_t n = 0;
    for (auto _ : state) {
        if (n % 512 == 0) {
            state.PauseTiming();
            frames.clear();
            for (std::size_t i = 0; i < 512; ++i) frames.push_back(message_frame(sender, r.pk, static_cast<int>(n + i)));
            state.ResumeTiming();
        }
        handle_server_event(r.app, frames[n++ % frames.size()]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    if (r.shell.events < n) state.SkipWithError("not every message was announced");
}
BENCHMARK(BM_ReceivePath)->Unit(benchmark::kMicrosecond);

// A held backlog of 2,000 messages handed over as fast as the reader can: opened on the
// machine's cores, stored a burst per commit, every one announced.
void BM_ReceiveBurst(benchmark::State& state) {
    Receiver r;
    auto sender = generate_key_pair();
    constexpr int kBurst = 2000;
    std::vector<std::string> frames;
    std::size_t total = 0;
    int sealed = 0;
    for (auto _ : state) {
        // New envelopes each round: a copy of an envelope already stored is dropped unannounced.
        state.PauseTiming();
        frames.clear();
        for (int i = 0; i < kBurst; ++i) frames.push_back(message_frame(sender, r.pk, sealed++));
        state.ResumeTiming();
        const std::size_t target = r.shell.events + kBurst;
        {
            ReceivePipeline pipeline(r.app, r.runtime.executor());
            for (const auto& f : frames) {
                pipeline.push(f);
                while (pipeline.full()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!fake::FakeServer::wait_for([&] { return r.shell.events >= target; }, std::chrono::seconds(60))) {
                state.SkipWithError("messages lost");
                break;
            }
        }
        total += kBurst;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_ReceiveBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

// A held backlog of event frames, every one delivered: 2,000 organisation messages and 2,000
// read receipts, with 4,000 typing frames of two senders among them that the flood guard
// paces (the first 200 go out at once, the rest wait as each sender's latest).
void BM_EventBacklog(benchmark::State& state) {
    Receiver r;
    std::vector<std::string> frames;
    for (int i = 0; i < 2000; ++i) {
        frames.push_back(nlohmann::json{{"type", "org_message"}, {"payload", {{"channel_id", "ch"}, {"n", i}}}}.dump());
        frames.push_back(nlohmann::json{{"type", "read"}, {"payload", {{"chat_id", "c"}, {"n", i}}}}.dump());
        for (const char* who : {"A", "B"}) {
            frames.push_back(
                nlohmann::json{{"type", "typing"}, {"payload", {{"chat_id", "c"}, {"n", i}, {"sender_pk", who}}}}.dump());
        }
    }
    std::size_t total = 0;
    for (auto _ : state) {
        const std::size_t target = r.shell.events + 4000 + 200;
        {
            ReceivePipeline pipeline(r.app, r.runtime.executor());
            for (const auto& f : frames) {
                pipeline.push(f);
                while (pipeline.full()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!fake::FakeServer::wait_for([&] { return r.shell.events >= target; }, std::chrono::seconds(60))) {
                state.SkipWithError("events lost");
                break;
            }
        }
        total += frames.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_EventBacklog)->Unit(benchmark::kMillisecond)->UseRealTime();

// One sender posts through the relay's REST interface (several posts in flight); the receiver
// reads them over its socket and runs the whole receive path.
void BM_RelayOneToOne(benchmark::State& state) {
    fake::FakeServer server;
    Receiver r;
    ServerEndpoints e;
    e.rest_base_url = server.rest_url();
    e.ws_url = server.ws_url();
    e.ca_file = server.ca_file();
    auto receiver_client = new_server_client(r.runtime.executor(), e);
    auto host = std::make_shared<LinkHost>();
    host->clock = &system_clock();
    // The link's tasks end within a ping interval of the session's end; the receiver waits for
    // them below before its runtime goes.
    host->timings.ping_interval = std::chrono::seconds(1);
    auto pipeline = std::make_shared<ReceivePipeline>(r.app, r.runtime.executor());
    host->handle_frame = [pipeline](const std::string& text) { pipeline->push(text); };
    host->frames_waiting = [pipeline] { return pipeline->full(); };
    spawn_server_ws(host, server.login(r.pk), receiver_client, current_session(*receiver_client));
    if (!fake::FakeServer::wait_for([&] { return server.open_sockets(r.pk) == 1; })) {
        state.SkipWithError("receiver did not connect");
        return;
    }
    auto sender = generate_key_pair();
    const std::string sender_pk = public_key_text(sender);
    auto sender_client = new_server_client(r.runtime.executor(), e);
    sender_client->session_token->set(server.login(sender_pk));
    constexpr int kBatch = 200;
    constexpr int kInFlight = 8;
    std::vector<std::string> contents;
    std::size_t total = 0;
    int sealed = 0;
    for (auto _ : state) {
        // New envelopes each round: a copy of an envelope already stored is dropped unannounced.
        state.PauseTiming();
        contents.clear();
        for (int i = 0; i < kBatch; ++i) {
            auto env = encrypt_message(sender, r.pk, as_bytes("relayed message " + std::to_string(sealed++)));
            contents.push_back(serialize_encrypted_message(*env));
        }
        state.ResumeTiming();
        const std::size_t target = r.shell.events + kBatch;
        std::vector<std::future<Status>> pending;
        for (int i = 0; i < kBatch; ++i) {
            pending.push_back(asio::co_spawn(r.runtime.executor(),
                                             send_server_chat_message(sender_client, r.pk, contents[i], "text"),
                                             asio::use_future));
            if (pending.size() >= kInFlight) {
                pending.front().get();
                pending.erase(pending.begin());
            }
        }
        for (auto& p : pending) p.get();
        if (!fake::FakeServer::wait_for([&] { return r.shell.events >= target; }, std::chrono::seconds(30))) {
            state.SkipWithError("messages lost");
            break;
        }
        total += kBatch;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    end_server_session(*receiver_client, true);
    if (!fake::FakeServer::wait_for([&] { return host.use_count() == 1; }, std::chrono::seconds(10))) {
        // Its runtime going first would leave them running on a destroyed executor.
        std::fputs("the link's tasks did not end\n", stderr);
        std::abort();
    }
}
BENCHMARK(BM_RelayOneToOne)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnik

BENCHMARK_MAIN();
