#pragma once
// A back end without a window system wired to a fake relay server: the link hooks of the
// program, a shell that keeps every event with its payload, the tray
// badge values, a manual clock and a database in a temporary directory.
#include <gtest/gtest.h>

#include "core/app.h"
#include "app/commands.h"
#include "core/dispatcher.h"
#include "core/ipc_json.h"
#include "app/setup.h"
#include "fake_server.h"
#include "support/app_fixture.h"
#include "support/fake_shell.h"
#include "crypto/identity.h"
#include "server/link/server_session.h"
#include "support/temp_dir.h"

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
        std::shared_ptr<ServerClient> client;
        if (app.state()) {
            client = state().server_client.get();
            if (client) end_server_session(*client, true);
            state().server_client.set(nullptr);
        }
        // Sleepers wake, find their session over and end: once this is the client's last
        // holder and no timer waits on the clock, no task can touch the pool or the clock.
        // (A timer left in the clock would post to the pool after it is gone.)
        const bool drained = fake::FakeServer::wait_for(
            [&] {
                if ((!client || client.use_count() == 1) && clock.waiting() == 0) return true;
                clock.advance(std::chrono::hours(24));
                return false;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(drained) << "link tasks still running after the session ended";
        client.reset();
        runtime_owner.reset();
    }

    void SetUp() override { start_app(app, store, dir, table); }

    AppState& state() { return app.require_state(); }

    void load_identity(const IdentityKeyPair& k, const std::string& nickname = "me") {
        state().identity.set(k);
        state().own_profile.set(OwnProfile{nickname, public_key_text(k)});
    }

    Result<OrderedJson> call(const std::string& command, const std::string& args_text = "") {
        return call_command(dispatcher, shell, replies,
                            main_page_request(command, args_text.empty() ? Json::object() : Json::parse(args_text)));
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
    std::mutex badge_mu;
    std::vector<std::uint32_t> badges;
    App app{shell, runtime, clock, store, dir.path(), hooks()};
    CommandTable table;
    CommandDispatcher dispatcher{app, table};
    Replies replies;
};

}  // namespace tarnik::testing
