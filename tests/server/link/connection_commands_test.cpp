// The connection and call commands of the running program against the fake relay server,
// and how a disconnect, a sign-out and an identity change end the session.
#include "app_link_fixture.h"
#include "crypto/envelope.h"
#include "messaging/incoming.h"
#include "server/link/server_link.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;

// Drives the connection and call commands and compares the program's view, its events and client
// slots, with the server's view, its open sockets, logins and frames. A connect logs in by
// challenge and then opens a socket under the identity's public key; that part runs in the
// background, so tests wait for it instead of checking at once. To show that a session has really
// ended, tests push the manual clock forward and look for a new login or socket.
class ConnectionCommandsTest : public AppLinkFixture {
protected:
    void SetUp() override {
        AppLinkFixture::SetUp();
        // The identity is only generated here, not loaded, so a test can still see the program
        // without one.
        me = generate_key_pair();
        me_pk = public_key_text(me);
    }
    // Each login starts with one challenge request. The record is not cleared in these tests, so
    // callers compare with a count taken earlier.
    std::size_t logins() { return server.requests_to("POST", "/api/v1/auth/challenge").size(); }
    // Connects through server_connect and waits for the socket.
    void connect() {
        load_identity(me);
        auto token = call("server_connect");
        ASSERT_TRUE(token) << token.error();
        // The shell counts events from the start of the test, so this wait only means something
        // for the first connect. A later one has to be judged by its socket.
        ASSERT_TRUE(shell.wait_events(kServerConnectedEvent, 1));
        ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me_pk) == 1; }));
    }
    // Runs the clock far past every retry delay and checks that nothing logs in again.
    void expect_no_relogin(std::size_t logins_before) {
        // Six steps of 61 seconds make 366 seconds on the manual clock. The short real sleep lets
        // the pool threads act on timers that came due; without it the count could be read before
        // a login had been sent.
        for (int i = 0; i < 6; ++i) {
            clock.advance(61s);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(logins(), logins_before);
        EXPECT_EQ(server.open_sockets(me_pk), 0u);
    }

    IdentityKeyPair me;
    std::string me_pk;
};

TEST_F(ConnectionCommandsTest, WithoutClientOrIdentity) {
    EXPECT_EQ(call("server_status")->dump(), R"({"connected":false,"authenticated":false,"public_key":null})");
    EXPECT_TRUE(call("server_disconnect")->is_null());
    // A disconnect with nothing to end still succeeds and reports itself. The event is counted
    // without a wait, so it must be out before the command returns.
    EXPECT_EQ(shell.events(kServerDisconnectedEvent).size(), 1u);
    EXPECT_EQ(call("server_connect").error(), "No identity");
    // The identity is checked first: a refused connect leaves no client behind.
    EXPECT_FALSE(state().server_client.get());
    for (const char* args : {R"({"toPk":"k","callType":"audio","offer":{}})"}) {
        EXPECT_EQ(call("send_call_invite", args).error(), "Not connected to server");
    }
    EXPECT_EQ(call("send_call_hangup", R"({"toPk":"k","reason":"declined"})").error(), "Not connected to server");
}

TEST_F(ConnectionCommandsTest, ConnectCarriesFramesAndDisconnectEndsTheSession) {
    connect();
    auto token = state().server_client.get()->session_token->get();
    ASSERT_TRUE(token);
    {
        // The inner scope gives the database back before the next command runs.
        auto db = state().db.lock();
        EXPECT_EQ(*db->get_setting("server_token"), token);
    }
    EXPECT_EQ(call("server_status")->dump(),
              R"({"connected":true,"authenticated":true,"public_key":")" + me_pk + R"("})");

    // A peer's message relayed by the server reaches the handler.
    auto peer = generate_key_pair();
    // The envelope is really encrypted for this identity, so the preview below proves decryption
    // as well as delivery.
    auto env = encrypt_message(peer, me_pk, as_bytes(std::string_view("over the link")));
    server.push_frame(me_pk, nlohmann::json{{"type", "message"},
                                            {"payload", {{"sender_pk", public_key_text(peer)},
                                                         {"content", serialize_encrypted_message(*env)},
                                                         {"type", "text"}}}}
                                 .dump());
    ASSERT_TRUE(shell.wait_events(kNewMessageEvent, 1));
    EXPECT_EQ(shell.events(kNewMessageEvent)[0].second["preview"], "over the link");

    // Call signals go out as frames, payload first.
    EXPECT_TRUE(call("send_call_hangup", R"({"toPk":"peer","reason":"declined"})")->is_null());
    EXPECT_TRUE(call("send_call_invite", R"({"toPk":"peer","callType":"video","offer":{"sdp":"s","type":"offer"}})")
                    ->is_null());
    // Frames leave in the background, so the test waits for both, then relies on their order: the
    // hangup was called first and must arrive first.
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.received_frames().size() == 2; }));
    EXPECT_EQ(server.received_frames()[0].text, R"({"payload":{"reason":"declined","to_pk":"peer"},"type":"call_hangup"})");
    EXPECT_EQ(server.received_frames()[1].text,
              R"({"payload":{"call_type":"video","data":{"sdp":"s","type":"offer"},"to_pk":"peer"},"type":"call_invite"})");

    // Taken before the disconnect, so that a login set off by the disconnect itself would count
    // too.
    const auto before = logins();
    EXPECT_TRUE(call("server_disconnect")->is_null());
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me_pk) == 0; }));
    // The identity is still loaded, so the status keeps its public key; without an identity it is
    // null.
    EXPECT_EQ(call("server_status")->dump(),
              R"({"connected":false,"authenticated":false,"public_key":")" + me_pk + R"("})");
    EXPECT_FALSE(state().server_client.get()->reauth_identity->get());
    // With the link down a call signal cannot be queued, and says so.
    EXPECT_EQ(call("send_call_ice", R"({"toPk":"peer","candidate":null})").error(), "Not connected to server");
    expect_no_relogin(before);

    // The user may connect again.
    auto again = call("server_connect");
    ASSERT_TRUE(again);
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me_pk) == 1; }));
}

TEST_F(ConnectionCommandsTest, SignOutEndsTheSession) {
    connect();
    const auto before = logins();
    // What sign_out runs once the identity slots are empty.
    app.hooks().stop_server_session(app);
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me_pk) == 0; }));
    auto client = state().server_client.get();
    // The client object stays in place and only its slots are emptied. Without the stored key pair
    // nothing could renew the session.
    EXPECT_FALSE(client->session_token->get());
    EXPECT_FALSE(client->reauth_identity->get());
    EXPECT_FALSE(client->user_public_key->get());
    EXPECT_FALSE(client->ws_connected->load());
    expect_no_relogin(before);
}

TEST_F(ConnectionCommandsTest, IdentityChangeEndsTheFormerSessionBeforeTheNewLogin) {
    load_identity(me);
    auto_connect_server(app);
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me_pk) == 1; }));

    auto other = generate_key_pair();
    const std::string other_pk = public_key_text(other);
    // No disconnect comes in between: starting the new connection has to end the former session by
    // itself.
    load_identity(other, "other");
    auto_connect_server(app);
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(other_pk) == 1; }));
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me_pk) == 0; }));
    auto client = state().server_client.get();
    EXPECT_EQ(client->user_public_key->get(), std::optional<std::string>(other_pk));
    // If the former key pair stayed here, the next renewal would log the wrong identity in.
    EXPECT_EQ(client->reauth_identity->get()->public_key, other.public_key);
    // The former identity never logs in again.
    for (int i = 0; i < 4; ++i) {
        // The login count cannot tell identities apart, so this test looks at the sockets of each
        // key instead, over 244 seconds of clock time.
        clock.advance(61s);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(server.open_sockets(me_pk), 0u);
    EXPECT_EQ(server.open_sockets(other_pk), 1u);
}

}  // namespace
}  // namespace tarnik::testing
