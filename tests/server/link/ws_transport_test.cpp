// The TLS WebSocket client against the fake relay server.
#include "server/link/server_link.h"
#include "server/transport/ws_transport.h"
#include "server_test_support.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;

class WsTransportTest : public ServerTest {
protected:
    std::shared_ptr<WsTransport> open(std::size_t max_bytes = kMaxIncomingMessageBytes) {
        // The connector and the client end with this function while the transport is used on, so
        // the transport mustn't depend on them.
        auto connector = make_ws_connector(pool.executor(), WsConnectorConfig{server.ca_file(), max_bytes});
        auto client = make_client(endpoints_for(server));
        auto t = pool.run(connector->connect(socket_url(*client, server.login(me))));
        EXPECT_TRUE(t) << (t ? "" : t.error());
        if (!t) return nullptr;
        // Connecting can finish before the fake server has counted the socket. Waiting here lets a
        // test push a frame straight after open().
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
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.received_frames().size() == 1; }));
    EXPECT_EQ(server.received_frames()[0].text, "hello");
    EXPECT_EQ(server.received_frames()[0].public_key, me);

    // A ping comes back as a pong, which counts as a sign of life while reading.
    const auto before = t->frames_seen();
    ASSERT_TRUE(pool.run(t->write(WsMessage{WsMessage::Kind::ping, "abc"})));
    std::this_thread::sleep_for(200ms);  // the pong is on its way before the next frame
    server.push_frame(me, "after");
    EXPECT_EQ(pool.run(t->read()).data, "after");
    // The pong and the frame "after" make two. It is a lower bound, so further control frames
    // don't break the test.
    EXPECT_GE(t->frames_seen(), before + 2);

    t->close();
    // Reading after a local close ends with closed instead of waiting for a frame.
    EXPECT_EQ(pool.run(t->read()).kind, WsIncoming::Kind::closed);
    EXPECT_FALSE(t->is_open());
}

TEST_F(WsTransportTest, OversizedMessageIsDroppedAndReadingGoesOn) {
    auto t = open(1024);
    ASSERT_TRUE(t);
    // 300 * 1024 is 307200 bytes against a limit of 1024. The first read() must skip it and return
    // the next frame, with the connection still open.
    server.push_frame(me, std::string(300 * 1024, 'x'));
    server.push_frame(me, "small");
    auto in = pool.run(t->read());
    EXPECT_EQ(in.kind, WsIncoming::Kind::text);
    EXPECT_EQ(in.data, "small");
    EXPECT_TRUE(t->is_open());
}

TEST_F(WsTransportTest, RefusedUpgradeAndUntrustedServerFailWithoutTheToken) {
    // The server never issued this token, so it refuses the upgrade. The URL carries the token, so
    // the error text mustn't quote the URL whole.
    auto connector = make_ws_connector(pool.executor(), WsConnectorConfig{server.ca_file()});
    auto client = make_client(endpoints_for(server));
    const std::string token = "secret-token-value";
    auto refused = pool.run(connector->connect(socket_url(*client, token)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().find(token), std::string::npos);

    // Same server and a valid login, but no CA file, so the certificate check is what has to fail.
    auto untrusting = make_ws_connector(pool.executor(), WsConnectorConfig{});
    auto tls = pool.run(untrusting->connect(socket_url(*client, server.login(me))));
    ASSERT_FALSE(tls);
    EXPECT_NE(tls.error().find("certificate"), std::string::npos) << tls.error();

    auto bad = pool.run(connector->connect("ws://127.0.0.1:1/ws?token=" + token));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().find(token), std::string::npos);
}

TEST_F(WsTransportTest, CloseFromAnotherThreadEndsAPendingRead) {
    auto t = open();
    ASSERT_TRUE(t);
    auto ended = std::async(std::launch::async, [&] { return pool.run(t->read()); });
    // Gives the read time to start waiting. If it hasn't, it still ends with closed, as a read
    // after close does.
    std::this_thread::sleep_for(50ms);
    t->close();
    EXPECT_EQ(ended.get().kind, WsIncoming::Kind::closed);
    EXPECT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me) == 0; }));
}

}  // namespace
}  // namespace tarnik::testing
