// A hostile server on the socket link: a frame larger than the client reads, a frame nested
// 100,000 deep, frames of the wrong types and a flood of frames. The link stays up, what can
// be read still is, and the messages stored before and after are all there. A frame that
// breaks the socket protocol ends the connection, and the link comes back by itself.
#include "app_link_fixture.h"
#include "crypto/envelope.h"
#include "messaging/incoming.h"
#include "server/link/server_link.h"
#include "server/transport/ws_transport.h"
#include "common/log.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;

class HostileLinkTest : public AppLinkFixture {
protected:
    void SetUp() override {
        AppLinkFixture::SetUp();
        me = generate_key_pair();
        me_pk = public_key_text(me);
        load_identity(me);
    }

    std::string message_frame(const IdentityKeyPair& from, const std::string& text) {
        auto env = encrypt_message(from, me_pk, as_bytes(text));
        return Json{{"type", "message"},
                    {"payload", {{"content", serialize_encrypted_message(*env)}, {"sender_pk", public_key_text(from)}, {"type", "text"}}}}
            .dump();
    }

    IdentityKeyPair me;
    std::string me_pk;
};

TEST_F(HostileLinkTest, OversizedDeepWrongAndFloodedFramesLeaveTheLinkWorking) {
    ASSERT_TRUE(call("server_connect"));
    ASSERT_TRUE(shell.wait_events(kServerConnectedEvent, 1));
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me_pk) == 1; }));
    const IdentityKeyPair peer = generate_key_pair();
    server.push_frame(me_pk, message_frame(peer, "before"));
    ASSERT_TRUE(shell.wait_events(kNewMessageEvent, 1));

    // More than the client reads of one frame: dropped without reading it whole.
    server.push_frame(me_pk, R"({"type":"read","payload":{"x":")" + std::string(kMaxIncomingMessageBytes, 'x') + "\"}}");
    // Deeper than the record reader goes.
    server.push_frame(me_pk, R"({"type":"read","payload":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
    // Wrong types where the dispatcher needs texts or objects.
    for (const char* frame : {R"({"type":7,"payload":{}})", R"({"type":"message","payload":[]})",
                              R"({"type":"message","payload":{"sender_pk":5,"content":"x"}})",
                              R"({"type":"contact_request","payload":{"from_pk":["k"]}})",
                              R"({"type":"presence","payload":"online"})", R"({"payload":{}})", R"([1,2,3])",
                              R"({"type":"read","payload":{},"type":"typing"})", "{\"type\":\"read\"", "not json"}) {
        server.push_frame(me_pk, frame);
    }
    // A flood of frames nobody asked for.
    for (int i = 0; i < 20000; ++i) server.push_frame(me_pk, R"({"type":"no_such_frame","payload":{}})");

    server.push_frame(me_pk, message_frame(peer, "after"));
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return shell.events(kNewMessageEvent).size() == 2; }, 120s));
    EXPECT_EQ(shell.events(kNewMessageEvent)[1].second["preview"], "after");
    // Nothing of the hostile frames became an event, and the link never went down.
    for (const char* name : {"read-receipt-server", "typing", "contact-status"}) EXPECT_TRUE(shell.events(name).empty());
    EXPECT_EQ(shell.events(kServerDisconnectedEvent).size(), 0u);
    EXPECT_EQ(server.open_sockets(me_pk), 1u);

    // A text frame that is not UTF-8 breaks the socket protocol itself: the connection is
    // failed, and the link comes back after its pause; what the server held meanwhile arrives.
    server.set_hold_for_offline(true);
    server.push_frame(me_pk, "\xff\xfe not text");
    ASSERT_TRUE(shell.wait_events(kServerDisconnectedEvent, 1));
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me_pk) == 0; }));
    server.push_frame(me_pk, message_frame(peer, "held"));
    ASSERT_TRUE(fake::FakeServer::wait_for(
        [&] {
            clock.advance(1s);
            return shell.events(kNewMessageEvent).size() == 3;
        },
        60s));
    EXPECT_EQ(server.open_sockets(me_pk), 1u);

    auto db = state().db.lock();
    auto chat = db->get_or_create_direct_chat(public_key_text(peer));
    auto rows = *db->list_messages(*chat, 10, std::nullopt);
    std::vector<std::string> texts;
    for (const auto& r : rows) texts.push_back(r.plaintext.value_or("?"));
    EXPECT_EQ(texts, (std::vector<std::string>{"before", "after", "held"}));
}

}  // namespace
}  // namespace tarnik::testing
