#pragma once
// A back end without a window system wired to a fake relay server: the link hooks of the
// program, a shell that keeps every event with its payload, a recording notifier, the tray
// badge values, a manual clock and a database in a temporary directory.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/ipc_json.h"
#include "app/setup.h"
#include "fake_server.h"
#include "fake_shell.h"
#include "messaging/identity.h"
#include "platform/notify/notifier.h"
#include "server/server_session.h"
#include "temp_dir.h"

namespace tarnik::testing {

class RecordingShell : public FakeShell {
public:
    void emit(const std::string& event, const Json& payload) override {
        FakeShell::emit(event, payload);
        std::lock_guard lock(mu_);
        events_.emplace_back(event, payload);
    }
    std::vector<std::pair<std::string, Json>> events(const std::string& name = "") {
        std::lock_guard lock(mu_);
        std::vector<std::pair<std::string, Json>> out;
        for (auto& e : events_) {
            if (name.empty() || e.first == name) out.push_back(e);
        }
        return out;
    }
    bool wait_events(const std::string& name, std::size_t n) {
        return fake::FakeServer::wait_for([&] { return events(name).size() >= n; });
    }

private:
    std::mutex mu_;
    std::vector<std::pair<std::string, Json>> events_;
};

class AppLinkFixture : public ::testing::Test {
protected:
    // The worker pool goes first: its loop, and the tasks and timers still in it, end while
    // the server client they use is still alive; the client is dropped before its executor.
    ~AppLinkFixture() override {
        if (app.state()) {
            if (auto client = state().server_client.get()) end_server_session(*client, true);
            state().server_client.set(nullptr);
        }
        // Sleepers wake, find their session over and end; no timer outlives the pool. A task
        // that was running during one advance may set a timer after it, so this goes on until
        // none is left: a timer kept in the clock would post to the freed pool when dropped.
        for (int i = 0; i < 100; ++i) {
            clock.advance(std::chrono::hours(24));
            std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 50 : 10));
            if (clock.waiting() == 0) break;
        }
        runtime_owner.reset();
    }

    void SetUp() override {
        auto db = open_app_database(store, dir.path());
        ASSERT_TRUE(db) << db.error();
        app.install_state(std::make_unique<AppState>(std::move(*db)));
        register_all_commands(table);
    }

    AppState& state() { return app.require_state(); }

    void load_identity(const IdentityKeyPair& k, const std::string& nickname = "me") {
        state().identity.set(k);
        state().own_profile.set(OwnProfile{nickname, public_key_text(k)});
    }

    Result<OrderedJson> call(const std::string& command, const std::string& args_text = "") {
        IpcRequest r;
        r.command = command;
        r.caller = IpcCaller{"main", "tarnik://localhost", true};
        if (!args_text.empty()) r.args = Json::parse(args_text);
        const std::string tag = std::to_string(next_tag_++);
        dispatcher.invoke(std::move(r), replies.to(tag));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            shell.drain();
            for (auto& [t, reply] : replies.all()) {
                if (t == tag) {
                    if (!reply) return fail(reply.error());
                    return OrderedJson::parse(reply->text);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "no reply";
        return fail("no reply");
    }

    ServerEndpoints endpoints() {
        ServerEndpoints e;
        e.rest_base_url = server.rest_url();
        e.ws_url = server.ws_url();
        e.ca_file = server.ca_file();
        return e;
    }

    SetupHooks hooks() {
        SetupHooks h;
        h.new_server_client = [this](App&) { return new_server_client(runtime.executor(), endpoints()); };
        h.server_auth_loop = start_server_session;
        h.stop_server_session = stop_server_session;
        h.set_unread_badge = [this](App&, std::uint32_t n) {
            std::lock_guard lock(badge_mu);
            badges.push_back(n);
        };
        h.show_notification = [this](App&, const std::string& title, const std::string& body) {
            notifier.show(title, body);
        };
        return h;
    }

    std::vector<std::uint32_t> badge_values() {
        std::lock_guard lock(badge_mu);
        return badges;
    }

    fake::FakeServer server;
    std::unique_ptr<AsyncRuntime> runtime_owner = std::make_unique<AsyncRuntime>(2);
    AsyncRuntime& runtime = *runtime_owner;
    TempDir dir;
    MemoryCredentialStore store;
    ManualClock clock;
    RecordingShell shell;
    RecordingNotifier notifier;
    std::mutex badge_mu;
    std::vector<std::uint32_t> badges;
    App app{shell, runtime, clock, store, dir.path(), hooks()};
    CommandTable table;
    CommandDispatcher dispatcher{app, table};
    Replies replies;

private:
    int next_tag_ = 0;
};

}  // namespace tarnik::testing
