// The TLS WebSocket client against the fake relay server.
#include "server/link/server_link.h"
#include "server/transport/ws_transport.h"
#include "support/server_test_support.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;

// Connects a real client transport to a fake relay over TLS and checks what crosses the socket,
// how a connection ends and which ones are refused. open() does the common set-up: it builds a
// connector that trusts the server's CA file, logs in for a token, connects to the URL made from
// it and hands the transport to the test. The test then drives the client by running its
// coroutines on the pool, and the relay's end through the server object. Tests that expect a
// refusal build their own connectors, since open() counts a failed connect as a test failure.
class WsTransportTest : public ServerTest {
protected:
    std::shared_ptr<WsTransport> open(std::size_t max_bytes = kMaxIncomingMessageBytes) {
        auto connector = make_ws_connector(pool.executor(), WsConnectorConfig{server.ca_file(), max_bytes});
        auto client = make_client(endpoints_for(server));
        auto t = pool.run(connector->connect(socket_url(*client, server.login(me))));
        // ASSERT macros need a void function, so the failure is recorded here and null is
        // returned; the tests that call open() then stop at their own ASSERT_TRUE(t).
        EXPECT_TRUE(t) << (t ? "" : t.error());
        if (!t) return nullptr;
        // A finished connect on the client does not by itself say that the server has registered
        // the socket, so wait for the count before a test pushes frames to it.
        EXPECT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me) == 1; }));
        return *t;
    }
};

TEST_F(WsTransportTest, CarriesTextBothWaysAndAnswersPings) {
    auto t = open();
    ASSERT_TRUE(t);
    server.push_frame(me, R"({"type":"typing","payload":{}})");
    auto in = pool.run(t->read());
    EXPECT_EQ(in.kind, WsIncoming::Kind::text);
    EXPECT_EQ(in.data, R"({"type":"typing","payload":{}})");

    ASSERT_TRUE(pool.run(t->write(WsMessage{WsMessage::Kind::text, "hello"})));
    // A finished write only means the client is done with the frame; the server may read it later,
    // so poll.
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.received_frames().size() == 1; }));
    EXPECT_EQ(server.received_frames()[0].text, "hello");
    EXPECT_EQ(server.received_frames()[0].public_key, me);

    // A ping comes back as a pong, which counts as a sign of life while reading.
    const auto before = t->frames_seen();
    ASSERT_TRUE(pool.run(t->write(WsMessage{WsMessage::Kind::ping, "abc"})));
    std::this_thread::sleep_for(200ms);  // the pong is on its way before the next frame
    server.push_frame(me, "after");
    EXPECT_EQ(pool.run(t->read()).data, "after");
    // Two frames more than before: the pong and the text "after". The read above returned the
    // text, so the pong shows up in this count alone.
    EXPECT_GE(t->frames_seen(), before + 2);

    t->close();
    // After a local close a read gives a closed result at once instead of waiting.
    EXPECT_EQ(pool.run(t->read()).kind, WsIncoming::Kind::closed);
    EXPECT_FALSE(t->is_open());
}

TEST_F(WsTransportTest, OversizedMessageIsDroppedAndReadingGoesOn) {
    auto t = open(1024);
    ASSERT_TRUE(t);
    // 300 * 1024 is 307200 bytes against the limit of 1024 given to open(). The first read has to
    // pass over this message and return the next one.
    server.push_frame(me, std::string(300 * 1024, 'x'));
    server.push_frame(me, "small");
    auto in = pool.run(t->read());
    EXPECT_EQ(in.kind, WsIncoming::Kind::text);
    EXPECT_EQ(in.data, "small");
    EXPECT_TRUE(t->is_open());
}

TEST_F(WsTransportTest, RefusedUpgradeAndUntrustedServerFailWithoutTheToken) {
    auto connector = make_ws_connector(pool.executor(), WsConnectorConfig{server.ca_file()});
    auto client = make_client(endpoints_for(server));
    const std::string token = "secret-token-value";
    auto refused = pool.run(connector->connect(socket_url(*client, token)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().find(token), std::string::npos);

    // No CA file here, so the server's certificate has no trusted issuer and the connect fails
    // although the token is valid.
    auto untrusting = make_ws_connector(pool.executor(), WsConnectorConfig{});
    auto tls = pool.run(untrusting->connect(socket_url(*client, server.login(me))));
    ASSERT_FALSE(tls);
    EXPECT_NE(tls.error().find("certificate"), std::string::npos) << tls.error();

    // The token is part of this URL, so an error that quoted the URL whole would show it.
    auto bad = pool.run(connector->connect("ws://127.0.0.1:1/ws?token=" + token));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().find(token), std::string::npos);
}

// The socket's certificate must name the host the URL names, by name or by address, even when
// a trusted CA issued it; the token never reaches a server that fails the check.
TEST_F(WsTransportTest, CertificateForAnotherHostIsRefused) {
    struct Case {
        const char* name;
        const char* certificate_names;
        const char* host;  // how the URL names the loopback server
        bool accepted;
    };
    const Case cases[] = {
        {"address in the certificate", "IP:127.0.0.1", "127.0.0.1", true},
        {"name in the certificate", "DNS:localhost", "localhost", true},
        {"another name, asked by address", "DNS:relay.example", "127.0.0.1", false},
        {"another name, asked by name", "DNS:relay.example", "localhost", false},
        {"only the address, asked by name", "IP:127.0.0.1", "localhost", false},
        {"only the name, asked by address", "DNS:localhost", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeServer other(fake::FakeServer::Options{c.certificate_names});
        auto e = endpoints_for(other);
        // Only the spelling of the host changes; each address still leads to this loopback server
        // and its port.
        e.ws_url = "wss://" + std::string(c.host) + ":" + std::to_string(other.port()) + "/ws";
        auto client = make_client(e);
        // The connector trusts this server's own CA, so an unknown issuer cannot be what makes the
        // refused cases fail.
        auto connector = make_ws_connector(pool.executor(), WsConnectorConfig{other.ca_file()});
        const std::string token = other.login(me);
        auto t = pool.run(connector->connect(socket_url(*client, token)));
        if (c.accepted) {
            ASSERT_TRUE(t) << t.error();
            EXPECT_TRUE(fake::FakeServer::wait_for([&] { return other.open_sockets(me) == 1; }));
            (*t)->close();
        } else {
            ASSERT_FALSE(t);
            EXPECT_NE(t.error().find("certificate"), std::string::npos) << t.error();
            EXPECT_EQ(t.error().find(token), std::string::npos);
            EXPECT_EQ(other.open_sockets(me), 0u);
            // The upgrade request with the token travels inside the TLS session, so with no
            // handshake counted the server cannot have received it.
            EXPECT_EQ(other.tls_handshakes(), 0u);
        }
    }
}

TEST_F(WsTransportTest, CloseFromAnotherThreadEndsAPendingRead) {
    auto t = open();
    ASSERT_TRUE(t);
    auto ended = std::async(std::launch::async, [&] { return pool.run(t->read()); });
    // Gives the read time to become pending. If close() came first, this would only test a read on
    // a closed transport.
    std::this_thread::sleep_for(50ms);
    t->close();
    EXPECT_EQ(ended.get().kind, WsIncoming::Kind::closed);
    EXPECT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me) == 0; }));
}

}  // namespace
}  // namespace tarnik::testing
