// Delivery through the loopback relay server: each message reaches the peer's socket once,
// whatever the link and the server did meanwhile.
#include "../local/messaging_fixture.h"
#include "fake_server.h"
#include "crypto/envelope.h"
#include "messaging/messaging_commands.h"
#include "server/transport/server_client.h"

namespace tarnik::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs the real forwarder and server client against a loopback server, and counts the frames that
// reach bob's own socket. A message goes from a sending command or a worker pass over HTTP to the
// server, which pushes it to bob. Posts finish on other threads, so the tests wait for the
// in-flight count to reach zero before they judge a pass. The link counts as down until a test
// sets ws_connected, which must be done again after a restart because the client is new.
class RelayTest : public MessagingTest {
protected:
    void SetUp() override {
        MessagingTest::SetUp();
        connect_program();
        bob = peer("bob");
        // Bob logs in with a session of his own, so what he reads is what the server pushes to a
        // recipient and not something taken from inside the program.
        bob_socket = fake::TestSocket::connect(server.ws_url(), server.login(bob.pk), server.ca_file());
        ASSERT_TRUE(bob_socket);
    }

    void TearDown() override {
        // The program must end while the server still lives. Members of this class are destroyed
        // before those of the base, so without this the server would go first.
        client.reset();
        program.reset();
    }

    // The program's own server client and forwarder, logged in as the loaded identity.
    void connect_program() {
        // After a restart the old identity has already been put back, and this check keeps it from
        // being replaced.
        if (!p().state().own_profile.get()) p().load_identity("me");
        ServerEndpoints e;
        e.rest_base_url = server.rest_url();
        e.ws_url = server.ws_url();
        e.ca_file = server.ca_file();
        client = new_server_client(p().runtime.executor(), e);
        // The session is given to the client directly, so the tests do not depend on the program's
        // login.
        client->session_token->set(server.login(p().own_pk()));
        client->user_public_key->set(p().own_pk());
        p().state().server_client.set(client);
        // From here on the commands and the worker use the real forwarder in place of the fake
        // one.
        p().state().messaging.set(std::make_shared<MessagingServices>(make_server_forwarder(p().app)));
    }
    // Restart over the same data; the identity is loaded again from the same keys.
    void restart() {
        // The keys live only in the running program's state, so they are copied out before start()
        // replaces it.
        auto keys = p().state().identity.get().value();
        auto profile = p().state().own_profile.get().value();
        client.reset();
        start();
        p().state().identity.set(keys);
        p().state().own_profile.set(profile);
        connect_program();
    }

    std::int64_t send(const std::string& text) {
        auto id = call("send_message", {{"recipientPk", bob.pk}, {"text", text}});
        EXPECT_TRUE(id) << id.error();
        return id ? id->get<std::int64_t>() : 0;
    }
    // Tells queued, sent and gone apart; "none" means that neither list has the item.
    std::string item_status(std::int64_t msg_id) {
        auto db = p().state().db.lock();
        for (const char* status : {"queued", "sent"}) {
            auto items = db->list_outbox(status, 1000).value();
            for (auto& item : items) {
                if (item.msg_id == msg_id) return item.status;
            }
        }
        return "none";
    }
    // Unlike item_status, this looks only at queued items, so an empty result may also mean that
    // the item was sent.
    std::optional<OutboxItem> item_of(std::int64_t msg_id) {
        auto db = p().state().db.lock();
        auto items = db->list_outbox("queued", 1000).value();
        for (auto& item : items) {
            if (item.msg_id == msg_id) return item;
        }
        return std::nullopt;
    }
    // Passes of the worker, two seconds of the clock apart, until `done` holds.
    bool pass_until(const std::function<bool()>& done, int passes = 10) {
        for (int i = 0; i < passes; ++i) {
            clock.advance(seconds(2));
            outbox_pass(p().app);
            if (wait_until([&] { return messaging_services(p().app)->in_flight() == 0; }) && done()) return true;
        }
        return false;
    }
    // Every frame bob's socket gets within `quiet` of the last one.
    std::vector<std::string> frames_for_bob(milliseconds quiet = milliseconds(600)) {
        std::vector<std::string> out;
        while (auto frame = bob_socket->read_text(quiet)) out.push_back(*frame);
        return out;
    }
    std::string decrypted(const std::string& frame) {
        auto content = Json::parse(frame)["payload"]["content"].get<std::string>();
        auto envelope = parse_encrypted_message(content);
        EXPECT_TRUE(envelope) << envelope.error();
        auto plain = decrypt_message(bob.keys, *envelope);
        EXPECT_TRUE(plain) << plain.error();
        return std::string(as_text(*plain));
    }

    fake::FakeServer server;
    std::shared_ptr<ServerClient> client;
    Peer bob;
    std::unique_ptr<fake::TestSocket> bob_socket;
};

TEST_F(RelayTest, SentWhileLinkDownArrivesOnceAfterTheLinkComesUp) {
    const auto msg = send("пока связи нет");
    // Two passes take 4 s of the clock and use the delays of 2 s and 5 s, so the message is
    // already waiting for a later retry when the link comes up.
    EXPECT_FALSE(pass_until([] { return false; }, 2));  // link down: two offline passes
    EXPECT_TRUE(frames_for_bob(milliseconds(200)).empty());
    EXPECT_EQ(item_of(msg)->last_error, "offline");

    client->ws_connected->store(true);
    // Twenty passes cover 40 s, well beyond the 5 s delay then running.
    ASSERT_TRUE(pass_until([&] { return item_status(msg) == "sent"; }, 20));
    // These further passes give a second post the chance to happen before the frames are counted.
    for (int i = 0; i < 5; ++i) pass_until([] { return true; }, 1);
    auto frames = frames_for_bob();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(decrypted(frames[0]), "пока связи нет");
    EXPECT_EQ(p().shell.events(kOutboxUpdatedEvent).size(), 1u);
}

TEST_F(RelayTest, SentWhileLinkUpArrivesOnceThoughTheWorkerRunsMeanwhile) {
    client->ws_connected->store(true);
    const auto msg = send("сразу");
    // No pass has run yet, so only the immediate forward can have sent it.
    ASSERT_TRUE(wait_until([&] { return item_status(msg) == "sent"; }));
    for (int i = 0; i < 5; ++i) pass_until([] { return true; }, 1);
    auto frames = frames_for_bob();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(decrypted(frames[0]), "сразу");
}

TEST_F(RelayTest, ServerErrorIsRetriedUntilTheServerAccepts) {
    client->ws_connected->store(true);
    const auto first = send("first");  // makes the direct chat and caches its id
    ASSERT_TRUE(wait_until([&] { return item_status(first) == "sent"; }));
    // The server's id for the chat is part of the path to script, so it can be read only after the
    // first message has created the chat.
    const auto chat = server.chat_between(p().own_pk(), bob.pk).value();
    const std::string path = "/api/v1/chats/" + chat + "/messages";
    // The immediate forward of "second" gets the 500 and the first retry the 503; the third try is
    // accepted. With delays of 2 s and 5 s that happens on the fourth pass, 8 s after the first
    // failure.
    server.script("POST", path, fake::Reply{500, "broken"});
    server.script("POST", path, fake::Reply{503, "still broken"});

    const auto msg = send("second");
    ASSERT_TRUE(wait_until([&] { return messaging_services(p().app)->in_flight() == 0; }));
    auto item = item_of(msg);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->attempts, 1);
    EXPECT_EQ(item->last_error, "Send message error 500 Internal Server Error: broken");
    EXPECT_EQ(p().shell.events(kOutboxUpdatedEvent).size(), 1u);  // only the first message

    ASSERT_TRUE(pass_until([&] { return item_status(msg) == "sent"; }, 20));
    auto frames = frames_for_bob();
    // Neither refused post may reach bob: two messages give two frames although there were four
    // posts.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(decrypted(frames[0]), "first");
    EXPECT_EQ(decrypted(frames[1]), "second");
    auto updated = p().shell.events(kOutboxUpdatedEvent);
    ASSERT_EQ(updated.size(), 2u);
    EXPECT_EQ(updated[1].payload, Json({{"msg_id", msg}, {"status", "sent"}}));
}

TEST_F(RelayTest, QueuedMessagesSurviveARestartAndArriveOnce) {
    const auto a = send("один");
    const auto b = send("два");
    restart();
    client->ws_connected->store(true);
    ASSERT_TRUE(pass_until([&] { return item_status(a) == "sent" && item_status(b) == "sent"; }, 20));
    for (int i = 0; i < 3; ++i) pass_until([] { return true; }, 1);
    auto frames = frames_for_bob();
    ASSERT_EQ(frames.size(), 2u);
    // Compared as a set, so this test checks that both arrive once and says nothing of their
    // order.
    std::set<std::string> texts{decrypted(frames[0]), decrypted(frames[1])};
    EXPECT_EQ(texts, (std::set<std::string>{"один", "два"}));
}

TEST_F(RelayTest, StickerAndGroupTextQueuedWhileDownArriveOnce) {
    ASSERT_TRUE(call("send_sticker", {{"recipientPk", bob.pk}, {"stickerId", "cat"}, {"stickerUrl", "https://s/c"}}));
    auto group = call("create_group", {{"name", "g"}, {"memberPks", {bob.pk}}});
    ASSERT_TRUE(group) << group.error();
    ASSERT_TRUE(call("send_group_message", {{"groupId", *group}, {"text", "всем"}}));
    client->ws_connected->store(true);
    // The lock is taken anew at each call and released on return, so it is free while the next
    // pass runs.
    ASSERT_TRUE(pass_until([&] {
        auto db = p().state().db.lock();
        return db->list_outbox("queued", 10).value().empty();
    }));
    auto frames = frames_for_bob();
    ASSERT_EQ(frames.size(), 2u);
    // The two messages differ in type, so each gets its own entry and can be found whichever frame
    // came first.
    std::map<std::string, std::string> by_type;
    for (auto& f : frames) {
        auto payload = Json::parse(f)["payload"];
        by_type[payload["type"]] = payload["content"];
    }
    EXPECT_EQ(by_type["sticker"], "https://s/c");
    for (auto& f : frames) {
        if (Json::parse(f)["payload"]["type"] == "text") {
            // The group text is readable with bob's keys, just like a direct message.
            EXPECT_EQ(decrypted(f), "всем");
        }
    }
    // The group was registered with the server although the link was down.
    ASSERT_TRUE(wait_until([&] { return server.groups().size() == 1; }));
    // Bob is the one member listed; the creator is not counted among them.
    EXPECT_EQ(server.groups()[0].members.size(), 1u);
}

}  // namespace
}  // namespace tarnik::testing
