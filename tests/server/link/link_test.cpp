// The login loops and the socket task: REST logins against the fake relay server, socket
// connections scripted, every delay on a manual clock.
#include <atomic>
#include <chrono>

#include "crypto/identity.h"
#include "scripted_transport.h"
#include "server/link/challenge_login.h"
#include "server/link/server_link.h"
#include "support/server_test_support.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;
using fake::Reply;

// The tests run the login loops and the socket task on the pool's threads while the test thread
// steers them from outside, scripting the relay's HTTP replies, playing the far end of each socket
// and moving a manual clock. What the link reports comes back through the host's callbacks, which
// append to vectors under one mutex. A test therefore waits for an event, a connection or a
// written message before it checks state. The clock may be moved only once the task concerned is
// asleep on it, and the fixture waits for the tasks to end before its members go away.
struct Event {
    std::string name;
    nlohmann::json payload;
};

class LinkTest : public ServerTest {
protected:
    void SetUp() override {
        keys = generate_key_pair();
        pk = public_key_text(keys);
        client = make_client(endpoints_for(server));
        connector = std::make_shared<ScriptedConnector>(pool.executor());
        host = std::make_shared<LinkHost>();
        host->clock = &clock;
        // Runs on pool threads while the test thread reads the vectors, hence the lock here and in
        // the two callbacks below. The captured `this` stays valid because TearDown waits until no
        // task holds the host.
        host->emit = [this](const std::string& e, const nlohmann::json& p) {
            std::lock_guard lock(mu);
            events.push_back({e, p});
        };
        host->save_token = [this](const std::string& t) {
            std::lock_guard lock(mu);
            saved_tokens.push_back(t);
        };
        host->handle_frame = [this](const std::string& t) {
            std::lock_guard lock(mu);
            frames.push_back(t);
        };
        // Hands out the same connector for every attempt, so connection(0) and connection(1)
        // number the sockets across re-logins.
        host->connector = [this](const ServerClient&) { return connector; };
    }

    // The tasks of a test run on the pool, which outlives this fixture's members: the clock
    // in particular. A task still going at the end (a watchdog just spawned by a connection,
    // a loop asleep) would later park its timer on a clock already destroyed. So the link is
    // stopped here and every task it started is waited for: each one holds the host, the
    // socket writer holds the client. Clock time moves on meanwhile, so that sleepers wake,
    // find the session over and end.
    void TearDown() override {
        end_server_session(*client, true);
        const bool drained = fake::FakeServer::wait_for(
            [&] {
                // A count of 1 means the fixture's own pointer is the only one left, so no task
                // can touch the clock any more.
                if (host.use_count() == 1 && client.use_count() == 1) return true;
                // Repeated on each poll, because a task may park a new timer after the last step.
                // A day is longer than any delay used here, the one-hour ping interval included.
                clock.advance(24h);
                return false;
            },
            60s);
        EXPECT_TRUE(drained) << "link tasks still running after the session ended: host held "
                             << host.use_count() << " times, client " << client.use_count() << " times";
    }

    std::vector<std::string> event_names() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (auto& e : events) out.push_back(e.name);
        return out;
    }
    // The announced waits in order of arrival, in seconds. A wait that comes without a connecting
    // event, such as the one right after a lost connection, does not show up here.
    std::vector<std::int64_t> retry_delays() {
        std::lock_guard lock(mu);
        std::vector<std::int64_t> out;
        for (auto& e : events) {
            if (e.name == kServerConnectingEvent) out.push_back(e.payload["retry_in"].get<std::int64_t>());
        }
        return out;
    }
    // Counts from the start of the test and accepts more than `n`, so a second connection is
    // awaited with 2. Tests that must rule out extra events compare the whole list instead.
    bool wait_event_count(const std::string& name, std::size_t n) {
        return fake::FakeServer::wait_for([&] {
            auto names = event_names();
            return static_cast<std::size_t>(std::count(names.begin(), names.end(), name)) >= n;
        });
    }
    // One login attempt asks for one challenge, so this is the number of attempts, failed ones
    // included.
    std::size_t challenge_requests() { return server.requests_to("POST", "/api/v1/auth/challenge").size(); }

    // Lets the clock pass `d` once a sleeper is waiting.
    void pass(std::chrono::milliseconds d, std::size_t waiting = 1) {
        // Moving the clock before the task sleeps would lose the step: the task would count its
        // delay from the later time and sleep on. `waiting` has to include other sleepers, such as
        // a connection's ping timer, or the wait could end before the loop is asleep.
        ASSERT_TRUE(clock.wait_for_waiting(waiting));
        clock.advance(d);
    }

    void start_auth_loop() {
        // The session is taken at the time of the start, which ties the loop to it: once that
        // session is ended, the loop stops.
        spawn_link_task(pool.executor(), server_auth_loop(host, client, keys, current_session(*client)));
    }

    // Declared ahead of the host, which keeps a plain pointer to it, and so destroyed after it.
    ManualClock clock;
    IdentityKeyPair keys;
    std::string pk;
    std::shared_ptr<ServerClient> client;
    std::shared_ptr<ScriptedConnector> connector;
    std::shared_ptr<LinkHost> host;
    // Guards the three vectors below.
    std::mutex mu;
    std::vector<Event> events;
    std::vector<std::string> saved_tokens, frames;
};

TEST_F(LinkTest, StartUpLoopLogsInAndConnects) {
    start_auth_loop();
    auto conn = connector->connection(0);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 1));
    // The exact list also shows that a login which succeeds at once announces no retry.
    EXPECT_EQ(event_names(), (std::vector<std::string>{kServerAuthenticatedEvent, kServerConnectedEvent}));
    EXPECT_TRUE(client->ws_connected->load());
    auto token = client->session_token->get();
    ASSERT_TRUE(token);
    EXPECT_EQ(saved_tokens, std::vector<std::string>{*token});
    EXPECT_EQ(client->user_public_key->get(), std::optional<std::string>(pk));
    ASSERT_TRUE(client->reauth_identity->get());
    EXPECT_EQ(client->reauth_identity->get()->public_key, keys.public_key);
    EXPECT_EQ(connector->urls()[0], server.ws_url() + "?token=" + *token);

    // Text frames reach the dispatcher in order; binary ones do not.
    conn->push_text("{\"type\":\"typing\",\"payload\":{}}");
    // Had this frame been passed on, frames[1] would be "bin" and not "second".
    conn->push(WsIncoming{WsIncoming::Kind::binary, "bin"});
    conn->push_text("second");
    ASSERT_TRUE(fake::FakeServer::wait_for([&] {
        std::lock_guard lock(mu);
        return frames.size() == 2;
    }));
    EXPECT_EQ(frames[1], "second");

    // ws_send goes through the writer, payload first.
    EXPECT_TRUE(ws_send(*client, "typing", nlohmann::json{{"to_pk", "x"}}));
    ASSERT_TRUE(conn->wait_written(1));
    // nlohmann::json keeps object keys sorted, which puts "payload" before "type".
    EXPECT_EQ(conn->written()[0].data, R"({"payload":{"to_pk":"x"},"type":"typing"})");
}

TEST_F(LinkTest, StartUpLoopBacksOffAndStopsWhenSocketIsUp) {
    // Six refusals, after which the server's normal answer lets the seventh attempt in.
    for (int i = 0; i < 6; ++i) server.script("POST", "/api/v1/auth/challenge", Reply{503, "busy"});
    start_auth_loop();
    // The delay doubles from 5 s and stops at 60: after 40 comes 60, not 80, and it stays there.
    for (int delay : {5, 10, 20, 40, 60, 60}) pass(std::chrono::seconds(delay));
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 1));
    EXPECT_EQ(retry_delays(), (std::vector<std::int64_t>{5, 10, 20, 40, 60, 60}));
    EXPECT_EQ(challenge_requests(), 7u);

    // A second loop finds the socket up and ends without a request or an event.
    const auto before = event_names().size();
    start_auth_loop();
    // Something that must not happen cannot be waited for, so the loop gets a little real time in
    // which a stray request would show.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(challenge_requests(), 7u);
    EXPECT_EQ(event_names().size(), before);
}

TEST_F(LinkTest, LostConnectionLogsInAgainAfterTenSeconds) {
    host->timings.ping_interval = std::chrono::hours(1);  // its sleeper stays put: one extra waiting
    start_auth_loop();
    auto first = connector->connection(0);
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 1));
    const auto first_token = client->session_token->get();

    // The first four re-logins fail and the fifth succeeds.
    for (int i = 0; i < 4; ++i) server.script("POST", "/api/v1/auth/challenge", Reply{500, "down"});
    first->server_close();
    ASSERT_TRUE(wait_event_count(kServerDisconnectedEvent, 1));
    EXPECT_FALSE(client->ws_connected->load());
    // The sender goes together with the flag, so that ws_send reports failure instead of queueing
    // for a dead socket.
    EXPECT_FALSE(client->ws_sender->with([](auto& s) { return s != nullptr; }));
    EXPECT_FALSE(ws_send(*client, "typing", nullptr));

    // The wait between the loss and the first re-login. It is not announced as a retry, so it is
    // missing from the delays checked below.
    pass(10s, 2);
    // Re-login starts at 10 s, not 5, and meets the same limit of 60. With the first wait the
    // clock moves 140 s in all, so the one-hour ping never falls due.
    for (int delay : {10, 20, 40, 60}) pass(std::chrono::seconds(delay), 2);
    auto second = connector->connection(1);
    ASSERT_TRUE(second);
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 2));
    EXPECT_EQ(retry_delays(), (std::vector<std::int64_t>{10, 20, 40, 60}));
    // The new token replaces the old one in the client, though it is not handed to save_token.
    EXPECT_NE(client->session_token->get(), first_token);
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(saved_tokens.size(), 1u) << "a re-login does not write the setting";
    }
    EXPECT_TRUE(client->ws_connected->load());
}

TEST_F(LinkTest, StartUpAndReLoginEachNameThemselvesWhenTheyRetry) {
    LogCapture app_log(log::app());
    LogCapture server_log(log::server());
    host->timings.ping_interval = std::chrono::hours(1);  // its sleeper stays put: one extra waiting
    server.script("POST", "/api/v1/auth/challenge", Reply{503, "busy"});
    start_auth_loop();
    pass(5s);
    auto first = connector->connection(0);
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 1));

    server.script("POST", "/api/v1/auth/challenge", Reply{503, "busy"});
    first->server_close();
    ASSERT_TRUE(wait_event_count(kServerDisconnectedEvent, 1));
    // Two equal steps for different waits: first the pause after the loss, then the retry after
    // the refused re-login. Only the second is announced.
    pass(10s, 2);
    pass(10s, 2);
    ASSERT_TRUE(connector->connection(1));
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 2));
    EXPECT_EQ(retry_delays(), (std::vector<std::int64_t>{5, 10}));

    auto count_starting = [](const std::vector<std::string>& lines, std::string_view prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    const auto app_lines = app_log.lines();
    const auto server_lines = server_log.lines();
    EXPECT_EQ(count_starting(app_lines, "warning|Server auth failed (retry in 5s): "), 1);
    EXPECT_EQ(count_starting(server_lines, "warning|Server re-auth failed (retry in 10s): "), 1);
    // Neither prefix matches the other's text, so the two zero counts show that each loop writes
    // to its own log only.
    EXPECT_EQ(count_starting(app_lines, "warning|Server re-auth"), 0);
    EXPECT_EQ(count_starting(server_lines, "warning|Server auth"), 0);
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(saved_tokens.size(), 1u) << "a re-login does not write the setting";
    }
}

TEST_F(LinkTest, FailedOpenRetriesLoginAfterFifteenSecondsWithoutLoggingTheUrl) {
    LogCapture log(log::server());
    // Lowered so that debug lines are captured and searched for the token too.
    log::server().set_level(spdlog::level::debug);
    connector->refuse_next(1);
    start_auth_loop();
    ASSERT_TRUE(connector->wait_attempts(1));
    ASSERT_TRUE(wait_event_count(kServerAuthenticatedEvent, 1));
    // Taken before the clock moves, since the next login replaces it. Later tokens are covered by
    // the search for "token=".
    const auto token = client->session_token->get();
    ASSERT_TRUE(token);
    // One second short of the 15, so the count must still be 1. The single second below then
    // completes the wait.
    pass(14s);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(challenge_requests(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 1));
    // The retry goes through a whole new login; it does not reopen the socket with the old token.
    EXPECT_EQ(challenge_requests(), 2u);
    bool warned = false;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(*token), std::string::npos) << line;
        EXPECT_EQ(line.find("token="), std::string::npos) << line;
        if (line == "warning|Server WS connect failed: refused — retry in 15s") warned = true;
    }
    EXPECT_TRUE(warned);
    log::server().set_level(spdlog::level::warn);
}

TEST_F(LinkTest, SilentConnectionIsClosedAfterAnUnansweredPing) {
    start_auth_loop();
    auto conn = connector->connection(0);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 1));

    // Answered pings keep the link.
    pass(host->timings.ping_interval);
    ASSERT_TRUE(conn->wait_written(1));
    EXPECT_EQ(conn->written()[0].kind, WsMessage::Kind::ping);
    // The second interval finds the first ping answered and sends another.
    pass(host->timings.ping_interval);
    ASSERT_TRUE(conn->wait_written(2));
    EXPECT_TRUE(conn->is_open());

    // Nothing back after a ping: the connection is taken for dead and the link logs in again.
    conn->set_answer_pings(false);
    pass(host->timings.ping_interval);
    ASSERT_TRUE(conn->wait_written(3));
    // The third ping got no answer, so the end of this interval closes the connection instead of
    // sending a fourth.
    pass(host->timings.ping_interval);
    ASSERT_TRUE(conn->wait_closed());
    ASSERT_TRUE(wait_event_count(kServerDisconnectedEvent, 1));
    pass(10s);
    ASSERT_TRUE(connector->connection(1));
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 2));
}

TEST_F(LinkTest, EndedConnectionDoesNotClearANewerOne) {
    const auto session = current_session(*client);
    // Logs in on the server directly, without a loop, which is why no authenticated event appears
    // in the list below.
    client->session_token->set(server.login(pk));
    spawn_server_ws(host, "t1", client, session);
    auto first = connector->connection(0);
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 1));

    spawn_server_ws(host, "t2", client, session);
    auto second = connector->connection(1);
    ASSERT_TRUE(second);
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 2));
    // The newer connection ended the older one, whose task leaves the link alone.
    ASSERT_TRUE(first->wait_closed());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(client->ws_connected->load());
    // No disconnected event: being replaced is not reported as a loss.
    EXPECT_EQ(event_names(), (std::vector<std::string>{kServerConnectedEvent, kServerConnectedEvent}));
    EXPECT_TRUE(ws_send(*client, "typing", nullptr));
    ASSERT_TRUE(second->wait_written(1));
    // The message went out on the second socket, so the older task's end neither cleared nor took
    // back the sender.
    EXPECT_TRUE(first->written().empty());
}

TEST_F(LinkTest, EndingTheSessionClosesTheSocketAndStopsEveryLoop) {
    start_auth_loop();
    auto conn = connector->connection(0);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(wait_event_count(kServerConnectedEvent, 1));

    EXPECT_TRUE(end_server_session(*client, false));
    ASSERT_TRUE(conn->wait_closed());
    EXPECT_FALSE(client->ws_connected->load());
    EXPECT_FALSE(client->session_token->get());
    EXPECT_FALSE(client->reauth_identity->get());
    EXPECT_EQ(client->user_public_key->get(), std::optional<std::string>(pk));

    // No re-login, however long the clock runs.
    for (int i = 0; i < 5; ++i) {
        // Longer than the longest delay of 60 s, so a loop still asleep would wake on the first
        // step.
        clock.advance(61s);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(challenge_requests(), 1u);
    EXPECT_EQ(connector->attempts(), 1u);
    // Ending the session on purpose announces no disconnect either.
    EXPECT_EQ(event_names(), (std::vector<std::string>{kServerAuthenticatedEvent, kServerConnectedEvent}));
}

TEST_F(LinkTest, EndingTheSessionStopsARetryingLoopAndDiscardsALoginInFlight) {
    server.script("POST", "/api/v1/auth/challenge", Reply{503, "busy"});
    start_auth_loop();
    ASSERT_TRUE(wait_event_count(kServerConnectingEvent, 1));
    end_server_session(*client, true);
    // Exactly the first retry delay: the loop wakes, finds its session over and sends no second
    // challenge.
    clock.advance(5s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(challenge_requests(), 1u);

    // A login that completes after the end stores nothing.
    Reply slow = Reply::json(200, {{"token", "late"}});
    // This delay is real time on the server, not the manual clock. The session is ended after 100
    // ms, while the verify reply is still held back.
    slow.delay = 300ms;
    server.script("POST", "/api/v1/auth/verify", slow);
    // Taken after the first end, so this login starts in a current session and only the second end
    // makes it stale.
    const auto session = current_session(*client);
    // pool.run blocks until the login is done, so it needs a thread of its own while this one ends
    // the session.
    auto pending = std::async(std::launch::async, [&] { return pool.run(challenge_login(client, keys, session)); });
    std::this_thread::sleep_for(100ms);
    end_server_session(*client, true);
    auto outcome = pending.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kSessionEnded);
    EXPECT_FALSE(client->session_token->get());
    EXPECT_FALSE(client->reauth_identity->get());
}

TEST_F(LinkTest, ReauthWithoutKeptKeyPairEndsAtOnce) {
    // No login has run, so the client holds no key pair. That the call returns without the clock
    // being moved shows that the loop ends before its first wait.
    pool.run(reauth_loop(host, client, current_session(*client)));
    EXPECT_EQ(challenge_requests(), 0u);
    EXPECT_TRUE(event_names().empty());
}

}  // namespace
}  // namespace tarnik::testing
