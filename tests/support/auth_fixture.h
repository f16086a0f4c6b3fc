#pragma once
// The back end with its whole command table, pointed at a fake relay server. Server clients
// come from the setup hook (counted, with a settable time limit), and each start of the link
// is recorded instead of run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "app/commands.h"
#include "core/dispatcher.h"
#include "app/setup.h"
#include "fake_server.h"
#include "support/app_fixture.h"
#include "support/fake_shell.h"
#include "server/link/email_login.h"
#include "server/transport/server_client.h"
#include "support/server_test_support.h"
#include "support/temp_dir.h"

namespace tarnik::testing {

// The password of the accounts the login tests create.
inline constexpr const char* kPassword = "correct horse battery";

struct LinkStart {
    std::shared_ptr<ServerClient> client;
    std::string token;
};

class AuthCommandTest : public ::testing::Test {
protected:
    void SetUp() override { start_app(app, store, dir, table); }

    // The shared client's sockets and timers belong to the runtime's loop, which goes before
    // the state does: the client has to go first.
    void TearDown() override {
        {
            std::lock_guard lock(links_mu_);
            links_.clear();
        }
        state().server_client.set(nullptr);
    }

    AppState& state() { return app.require_state(); }
    std::shared_ptr<ServerClient> shared_client() { return state().server_client.get(); }

    // Stores a shared client (through the hook, as a command would) holding a session of `pk`
    // opened directly on the fake server; returns the session token.
    std::string log_in_shared(const std::string& pk) {
        std::string token = server.login(pk);
        auto client = make_server_client(app);
        client->session_token->set(token);
        client->user_public_key->set(pk);
        state().server_client.set(client);
        return token;
    }

    // A call whose arguments are refused with an error that starts with `expected`.
    struct RefusedCall {
        const char* command;
        Json args;
        std::string expected;
    };
    // Each call is refused with its text, and nothing reaches the server.
    void expect_refused_unsent(const std::vector<RefusedCall>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            auto reply = call(c.command, c.args);
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().rfind(c.expected, 0), 0u) << reply.error();
        }
        EXPECT_TRUE(server.requests().empty());
    }

    // Invokes a command as the main page would and waits for its answer.
    Result<OrderedJson> call(const std::string& command, Json args = Json::object()) {
        return call_command(dispatcher, shell, replies, main_page_request(command, std::move(args)),
                            std::chrono::seconds(30));
    }

    std::optional<std::string> setting(const std::string& key) {
        auto db = state().db.lock();
        auto value = db->get_setting(key);
        EXPECT_TRUE(value) << value.error();
        return value ? *value : std::nullopt;
    }

    std::vector<LinkStart> link_starts() {
        std::lock_guard lock(links_mu_);
        return links_;
    }

    SetupHooks hooks() {
        SetupHooks h;
        h.new_server_client = [this](App& a) {
            ++clients_made;
            ServerEndpoints e;
            e.rest_base_url = server.rest_url();
            e.ws_url = server.ws_url();
            e.ca_file = server.ca_file();
            e.request_timeout = request_timeout;
            return new_server_client(a.runtime().executor(), std::move(e));
        };
        h.run_server_ws = [this](App&, std::shared_ptr<ServerClient> client, std::string token) {
            std::lock_guard lock(links_mu_);
            links_.push_back({std::move(client), std::move(token)});
        };
        return h;
    }

    fake::FakeServer server;
    std::chrono::milliseconds request_timeout{kRequestTimeout};
    std::atomic<int> clients_made{0};
    TempDir dir;
    MemoryCredentialStore store;
    ManualClock clock;
    FakeShell shell;
    App app{shell, runtime, clock, store, dir.path(), hooks()};
    CommandTable table;
    CommandDispatcher dispatcher{app, table};
    Replies replies;
    // Last: its workers are joined before anything they use goes away.
    AsyncRuntime runtime{2};

private:
    std::mutex links_mu_;
    std::vector<LinkStart> links_;
};

}  // namespace tarnik::testing
