#pragma once
// A running back end for the messaging commands: the test drains the main loop, a manual
// clock drives the outbox, and a scripted forwarder stands in for the server.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "core/app.h"
#include "app/commands.h"
#include "core/dispatcher.h"
#include "app/setup.h"
#include "messaging/delivery.h"
#include "crypto/identity.h"

namespace tarnik::testing {

struct Emitted {
    std::string event;
    Json payload;
};

// Polls `condition` in real time, at most five seconds.
inline bool wait_until(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

class RecordingShell : public FakeShell {
public:
    void emit(const std::string& event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
    }
    std::vector<Emitted> events(const std::string& name = "") {
        std::lock_guard lock(mutex_);
        std::vector<Emitted> out;
        for (auto& e : events_) {
            if (name.empty() || e.event == name) out.push_back(e);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Emitted> events_;
};

// The server as the messaging code sees it. Each forward is recorded; its verdict is the next
// scripted one (success when none is scripted), given at once unless `hold` is set, in which
// case the test releases it with complete().
class FakeForwarder final : public Forwarder {
public:
    struct Sent {
        ForwardKind kind;
        std::string peer, content, type;
    };
    struct Group {
        std::string name;
        std::vector<std::string> members;
        std::string local_id;
    };

    std::atomic<bool> up{false};
    std::atomic<bool> client{false};
    std::atomic<bool> hold{false};

    bool link_up() override { return up.load(); }
    bool has_client() override { return client.load() || up.load(); }
    void forward(ForwardKind kind, std::string peer, std::string content, std::string type,
                 std::function<void(Status)> done) override {
        Status verdict;
        {
            std::lock_guard lock(mutex_);
            sent_.push_back({kind, peer, content, type});
            if (!verdicts_.empty()) {
                verdict = verdicts_.front();
                verdicts_.pop_front();
            }
            if (hold.load()) {
                held_.push_back([done, verdict] { done(verdict); });
                return;
            }
        }
        done(verdict);
    }
    void create_group(std::string name, std::vector<std::string> members, std::string local_id) override {
        std::lock_guard lock(mutex_);
        groups_.push_back({std::move(name), std::move(members), std::move(local_id)});
    }

    void script(Status verdict) {
        std::lock_guard lock(mutex_);
        verdicts_.push_back(std::move(verdict));
    }
    // Gives the held verdicts, oldest first.
    void complete() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (auto& f : held) f();
    }
    std::vector<Sent> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<Group> groups() {
        std::lock_guard lock(mutex_);
        return groups_;
    }

private:
    std::mutex mutex_;
    std::vector<Sent> sent_;
    std::deque<Status> verdicts_;
    std::vector<std::function<void()>> held_;
    std::vector<Group> groups_;
};

// One running program over a data directory; several may follow one another over the same
// directory (a restart).
class Program {
public:
    Program(const std::filesystem::path& dir, CredentialStore& store, ManualClock& clock,
            std::shared_ptr<Forwarder> forwarder)
        : app(shell, runtime, clock, store, dir, SetupHooks{}) {
        auto db = open_app_database(store, dir);
        EXPECT_TRUE(db) << db.error();
        app.install_state(std::make_unique<AppState>(std::move(*db)));
        state().messaging.set(std::make_shared<MessagingServices>(std::move(forwarder)));
        register_all_commands(table);
    }

    // The server client's connections live on the runtime: let them go while it still runs.
    ~Program() {
        state().server_client.set(nullptr);
        state().messaging.set(nullptr);
    }

    AppState& state() { return app.require_state(); }

    // Invokes and runs the main loop until this invocation is answered.
    Result<OrderedJson> call(const std::string& command, Json args = Json::object()) {
        return call_command(dispatcher, shell, replies, main_page_request(command, std::move(args)));
    }

    // Loads an identity into the slots, as start-up or create_identity would.
    IdentityKeyPair load_identity(const std::string& nickname) {
        auto keys = generate_key_pair();
        state().identity.set(keys);
        state().own_profile.set(OwnProfile{nickname, public_key_text(keys)});
        return keys;
    }
    std::string own_pk() { return state().own_profile.get()->public_key; }

    RecordingShell shell;
    App app;
    CommandTable table;
    CommandDispatcher dispatcher{app, table};
    Replies replies;
    // Last: its workers are joined before anything they use goes away.
    AsyncRuntime runtime{2};
};

class MessagingTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void start() {
        program.reset();
        program = std::make_unique<Program>(dir.path(), store, clock, forwarder);
    }

    Program& p() { return *program; }
    Result<OrderedJson> call(const std::string& command, Json args = Json::object()) {
        return program->call(command, std::move(args));
    }

    // A peer with a key pair of its own, made a contact unless `contact` is false.
    struct Peer {
        IdentityKeyPair keys;
        std::string pk;
    };
    Peer peer(const std::string& nickname, bool contact = true) {
        Peer out{generate_key_pair(), {}};
        out.pk = public_key_text(out.keys);
        if (contact) {
            EXPECT_TRUE(call("add_contact", {{"publicKey", out.pk}, {"nickname", nickname}}));
        }
        return out;
    }

    testing::TempDir dir;
    MemoryCredentialStore store;
    ManualClock clock{1'800'000'000};
    std::shared_ptr<FakeForwarder> forwarder = std::make_shared<FakeForwarder>();
    std::unique_ptr<Program> program;
};

}  // namespace tarnik::testing
