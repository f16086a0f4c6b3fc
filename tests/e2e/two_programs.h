#pragma once
// Users of the real program talking through one in-process relay server: each `User` is a
// `tarnik --bridge` process with a data directory and a credential store of its own (a
// private session bus and keyring under the user's directory), pointed at the fake server.
// A user's directory outlives its process, so a restart finds the same database, keys and
// identity.
//
//   fake::FakeServer server;
//   User alice("alice", dir / "alice", server), bob("bob", dir / "bob", server);
//   ASSERT_TRUE(alice.start_with_identity("Алиса"));
//   ASSERT_TRUE(bob.start_with_identity("Боб"));
//   ASSERT_TRUE(make_contacts(alice, bob));
//   alice.invoke("send_message", {{"recipientPk", bob.public_key()}, {"text", "привет"}, {"replyTo", nullptr}});
//   bob.wait_event("new-message", [](const Json& p) { return p["preview"] == "привет"; });
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "common/result.h"
#include "e2e/bridge_client.h"
#include "fake_server.h"

namespace tarnik::test {

using EventMatch = std::function<bool(const Json& payload)>;

// The program and the wrapper that gives it a private bus and keyring; set by the build.
std::string default_program();
std::string default_keyring_wrapper();

class User {
public:
    struct Options {
        std::string program = default_program();
        std::string wrapper = default_keyring_wrapper();
        // The program's log level (TARNIK_LOG); the test's own TARNIK_LOG wins when set.
        std::string log_level = "info";
        std::vector<std::pair<std::string, std::string>> env;  // more variables for the program
    };

    // `root` holds the user's data directory ("data") and keyring home ("home").
    User(std::string name, std::filesystem::path root, const fake::FakeServer& server);
    User(std::string name, std::filesystem::path root, const fake::FakeServer& server, Options options);
    // Stops a running program (failures are only reported on stderr).
    ~User();
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    // Set once the program has an identity (made here or found at start).
    const std::string& public_key() const { return public_key_; }
    const std::string& nickname() const { return nickname_; }
    bool running() const { return process_ != nullptr; }
    BridgeProcess* process() const { return process_.get(); }

    // Starts the program and connects to its bridge; the event log starts empty. Reads the
    // identity the program loaded, if any.
    Status start();
    // SIGTERM to the program itself (not the wrapper) and a wait for it: fails unless it ended
    // with 0 and nothing of its session (bus, keyring daemon) is left.
    Status stop(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    Status restart();

    // Makes the identity (which starts the program's link) and records its key.
    Status create_identity(const std::string& nickname);
    // Polls server_status until the socket link is up (or, with `up` false, down).
    Status wait_linked(bool up = true, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // start + create_identity + wait_linked.
    Status start_with_identity(const std::string& nickname);

    Result<Json> invoke(const std::string& cmd, const Json& args = Json::object(),
                        std::chrono::milliseconds timeout = kDefaultWait);

    // Events since the program started, in arrival order.
    struct Event {
        std::string name;
        Json payload;
    };
    std::vector<Event> events() const;
    std::size_t event_count() const;  // a mark for `from`
    std::size_t count_events(const std::string& name, const EventMatch& match = nullptr) const;
    // The first event `name` at log position `from` or later that `match` accepts (any when
    // unset), waiting for it when there is none yet.
    Result<Json> wait_event(const std::string& name, const EventMatch& match = nullptr,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10), std::size_t from = 0);

private:
    void listen(std::unique_ptr<BridgeClient> client);
    Status fail_start(const std::string& why);

    std::string name_;
    std::filesystem::path data_dir_, home_dir_;
    const fake::FakeServer& server_;
    Options options_;
    std::string public_key_, nickname_;

    std::unique_ptr<BridgeProcess> process_;
    std::unique_ptr<BridgeClient> commands_;
    std::thread listener_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    bool listener_done_ = false;
};

// Makes two users contacts of each other the way the interface does: `from` sends a contact
// request through the server; `to` sees it, accepts it locally and on the server; `from`
// hears of the acceptance and adds `to` to its contacts.
Status make_contacts(User& from, User& to);

// Matches an event payload whose member `key` equals `value`.
EventMatch with(const std::string& key, const Json& value);

// Two users on one server, started with identities, linked and made contacts in SetUp.
class TwoUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto a = alice.start_with_identity("Алиса");
        ASSERT_TRUE(a) << "alice: " << a.error();
        auto b = bob.start_with_identity("Боб");
        ASSERT_TRUE(b) << "bob: " << b.error();
        auto linked = make_contacts(alice, bob);
        ASSERT_TRUE(linked) << linked.error();
    }

    // Holds frames for a user whose socket is not up yet: after an outage, which of the two
    // programs links again first is a matter of milliseconds.
    fake::FakeServer server{fake::FakeServer::Options{.hold_for_offline = true, .presence = true}};
    tarnik::testing::TempDir dir;
    User alice{"alice", dir.path() / "alice", server};
    User bob{"bob", dir.path() / "bob", server};
};

}  // namespace tarnik::test
