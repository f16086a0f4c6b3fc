// Two real programs, black box, talking through the fake relay server: texts, files and group
// messages both ways, an outage of the server while both keep writing, and a restart over the
// same data. Each message must reach the other side decrypted, announced once and stored once.
#include <gtest/gtest.h>

#include <thread>

#include "common/codec.h"
#include "e2e/two_programs.h"

namespace tarnik::test {
namespace {

using namespace std::chrono_literals;

// Long enough for the outbox worker's next pass (every 2 s) to show a second delivery.
constexpr auto kSettle = 3s;

std::string base64_of(const std::string& bytes) {
    return base64_encode(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

class TwoUsers : public TwoUsersTest {
protected:
    // A kind of message and how each side sees it.
    struct Sent {
        User* from = nullptr;
        User* to = nullptr;
        std::string plaintext;     // the receiver's stored search text
        std::string preview;       // of the receiver's "new-message"
        std::string content_type;  // of the receiver's row
        std::string decrypted;     // the receiver's row, opened with decrypt_message_text
        std::string group_id;      // set for a group message
        std::string own_plaintext;  // the sender's stored search text
    };

    Sent text(User& from, User& to, const std::string& words) {
        auto id = from.invoke("send_message", {{"recipientPk", to.public_key()}, {"text", words}, {"replyTo", nullptr}});
        EXPECT_TRUE(id) << id.error();
        return {&from, &to, words, words, "text", words, {}, words};
    }

    Sent file(User& from, User& to, const std::string& name, const std::string& bytes) {
        const std::string data = base64_of(bytes);
        auto id = from.invoke("send_file", {{"recipientPk", to.public_key()},
                                            {"fileName", name},
                                            {"mimeType", "application/octet-stream"},
                                            {"dataBase64", data}});
        EXPECT_TRUE(id) << id.error();
        const std::string opened = Json{{"data", data}, {"file_name", name}, {"mime_type", "application/octet-stream"}}.dump();
        return {&from, &to, "[" + name + "]", "[" + name + "]", "file", opened, {}, name};
    }

    Sent group_text(User& from, User& to, const std::string& group_id, const std::string& words) {
        auto sent = from.invoke("send_group_message", {{"groupId", group_id}, {"text", words}});
        EXPECT_TRUE(sent) << sent.error();
        return {&from, &to, words, words, "text", words, group_id, words};
    }

    // A group of the user with the other one as member.
    std::string group_with(User& owner, User& member, const std::string& name) {
        auto id = owner.invoke("create_group", {{"name", name}, {"memberPks", Json::array({member.public_key()})}});
        EXPECT_TRUE(id) << id.error();
        return id ? id->get<std::string>() : std::string();
    }

    static std::optional<std::int64_t> chat_id(User& user, const std::string& key, const std::string& value) {
        auto chats = user.invoke("get_chats");
        EXPECT_TRUE(chats) << chats.error();
        if (!chats) return std::nullopt;
        for (const auto& chat : *chats) {
            if (chat[key] == value) return chat["id"].get<std::int64_t>();
        }
        return std::nullopt;
    }

    static std::vector<Json> messages(User& user, std::int64_t chat) {
        auto rows = user.invoke("get_messages", {{"chatId", chat}, {"limit", 500}, {"before", nullptr}});
        EXPECT_TRUE(rows) << rows.error();
        return rows ? rows->get<std::vector<Json>>() : std::vector<Json>{};
    }

    static std::vector<Json> rows_with(User& user, std::int64_t chat, const std::string& plaintext) {
        std::vector<Json> out;
        for (auto& row : messages(user, chat)) {
            if (row["plaintext"] == plaintext) out.push_back(std::move(row));
        }
        return out;
    }

    static EventMatch new_message_from(const User& sender, const std::string& preview) {
        return [pk = sender.public_key(), preview](const Json& p) {
            return p.value("sender_pk", "") == pk && p.value("preview", "") == preview;
        };
    }

    // The receiver announces the message, then both sides hold it once and the sender has
    // nothing left queued.
    void expect_arrived(const Sent& m, std::chrono::milliseconds within) {
        SCOPED_TRACE(m.from->name() + " -> " + m.to->name() + ": " + m.plaintext);
        auto event = m.to->wait_event("new-message", new_message_from(*m.from, m.preview), within);
        ASSERT_TRUE(event) << event.error();
        EXPECT_EQ((*event)["sender_name"], m.from->nickname());
        EXPECT_EQ(chat_id(*m.to, "peer_key", m.from->public_key()), (*event)["chat_id"].get<std::int64_t>());
    }

    void expect_once(const Sent& m) {
        SCOPED_TRACE(m.from->name() + " -> " + m.to->name() + ": " + m.plaintext);
        EXPECT_EQ(m.to->count_events("new-message", new_message_from(*m.from, m.preview)), 1u);

        // The receiver's row: in the direct chat with the sender (a group text travels as a
        // direct envelope to each member), delivered, its envelope opening to what was sent.
        auto in_chat = chat_id(*m.to, "peer_key", m.from->public_key());
        ASSERT_TRUE(in_chat);
        auto received = rows_with(*m.to, *in_chat, m.plaintext);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0]["sender_key"], m.from->public_key());
        EXPECT_EQ(received[0]["status"], "delivered");
        EXPECT_EQ(received[0]["content_type"], m.content_type);
        auto opened = m.to->invoke("decrypt_message_text", {{"encryptedJson", received[0]["content"]}});
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, m.decrypted);

        // The sender's row: in the group chat or the direct chat, stored once and sent.
        auto out_chat = m.group_id.empty() ? chat_id(*m.from, "peer_key", m.to->public_key())
                                           : chat_id(*m.from, "group_id", m.group_id);
        ASSERT_TRUE(out_chat);
        auto sent = rows_with(*m.from, *out_chat, m.own_plaintext);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["sender_key"], m.from->public_key());
        EXPECT_EQ(sent[0]["status"], "sent");
    }

    // Nothing waits in either outbox and the server took each envelope once.
    void expect_outboxes_empty() {
        for (User* user : {&alice, &bob}) {
            auto queued = user->invoke("get_outbox", {{"status", "queued"}, {"limit", 100}});
            ASSERT_TRUE(queued) << queued.error();
            EXPECT_TRUE(queued->empty()) << user->name() << ": " << queued->dump();
        }
        std::map<std::string, int> posts;
        for (const auto& request : server.requests()) {
            if (request.method != "POST" || request.path.rfind("/api/v1/chats/", 0) != 0 ||
                request.path.find("/messages") == std::string::npos) {
                continue;
            }
            ++posts[request.json().value("content", "")];
        }
        for (const auto& [content, n] : posts) EXPECT_EQ(n, 1) << "posted " << n << " times: " << content.substr(0, 80);
    }
};

TEST_F(TwoUsers, TextsFilesAndGroupMessagesReachTheOtherSideOnce) {
    const std::string alice_group = group_with(alice, bob, "Алиса и Боб");
    const std::string bob_group = group_with(bob, alice, "Боб и Алиса");
    ASSERT_FALSE(alice_group.empty());
    ASSERT_FALSE(bob_group.empty());
    std::string bytes;
    for (int i = 0; i < 40000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));

    const std::vector<Sent> sent = {
        text(alice, bob, "Привет, Боб!"),
        text(bob, alice, "Привет, Алиса 👋"),
        text(alice, bob, "как дела?"),
        file(alice, bob, "отчёт.bin", bytes),
        file(bob, alice, "photo.raw", bytes.substr(0, 1000)),
        group_text(alice, bob, alice_group, "всем привет"),
        group_text(bob, alice, bob_group, "и вам"),
    };
    for (const auto& m : sent) expect_arrived(m, 10s);
    std::this_thread::sleep_for(kSettle);
    for (const auto& m : sent) expect_once(m);
    expect_outboxes_empty();

    // The server saw both groups with their member.
    auto groups = server.groups();
    ASSERT_EQ(groups.size(), 2u);
    for (const auto& g : groups) {
        EXPECT_EQ(g.members.size(), 1u);
        EXPECT_TRUE(g.owner == alice.public_key() || g.owner == bob.public_key());
    }
}

// Sent one after another, each answered before the next, messages to one peer are stored by
// the peer in the order written: a long text and a file take the relay longer than the short
// texts behind them, which must not overtake them.
TEST_F(TwoUsers, MessagesSentOneAfterAnotherAreStoredInTheOrderWritten) {
    std::string long_text;
    for (int i = 0; long_text.size() < 240 * 1024; ++i) long_text += "строка номер " + std::to_string(i) + "\n";
    std::string bytes;
    for (int i = 0; i < 300 * 1024; ++i) bytes.push_back(static_cast<char>(i * 13 % 256));

    std::vector<std::string> written{"<long text>", "<file>"};
    text(alice, bob, long_text);
    file(alice, bob, "большой.bin", bytes);
    for (int i = 1; i <= 10; ++i) {
        written.push_back("коротко " + std::to_string(i));
        text(alice, bob, written.back());
    }

    const auto from_alice = [pk = alice.public_key()](const Json& p) { return p.value("sender_pk", "") == pk; };
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return bob.count_events("new-message", from_alice) >= 12; }, 120s))
        << bob.count_events("new-message", from_alice) << " of 12 arrived";
    auto chat = chat_id(bob, "peer_key", alice.public_key());
    ASSERT_TRUE(chat);
    std::vector<std::string> stored;
    for (const auto& row : messages(bob, *chat)) {
        if (row["content_type"] == "file") {
            stored.push_back("<file>");
        } else {
            const std::string plain = row["plaintext"].is_string() ? row["plaintext"].get<std::string>() : "";
            stored.push_back(plain == long_text ? "<long text>" : plain);
        }
    }
    EXPECT_EQ(stored, written);
    std::this_thread::sleep_for(kSettle);
    expect_outboxes_empty();
}

// The server keeps direct chats per identity. After a sign-out and a new identity, a text to
// a peer the former identity wrote to must go into a chat of the new identity and arrive.
TEST_F(TwoUsers, AfterAChangeOfIdentityAPeerTheFormerOneKnewGetsTheNewOnesMessages) {
    expect_arrived(text(alice, bob, "от прежней Алисы"), 10s);
    const std::string former = alice.public_key();

    auto signed_out = alice.invoke("sign_out");
    ASSERT_TRUE(signed_out) << signed_out.error();
    auto made = alice.create_identity("Алиса снова");
    ASSERT_TRUE(made) << made.error();
    ASSERT_NE(alice.public_key(), former);
    auto linked = alice.wait_linked();
    ASSERT_TRUE(linked) << linked.error();

    const Sent again = text(alice, bob, "от новой Алисы");
    auto event = bob.wait_event("new-message", new_message_from(alice, again.preview), 15s);
    ASSERT_TRUE(event) << event.error();
    std::this_thread::sleep_for(kSettle);
    expect_once(again);
    expect_outboxes_empty();
    const auto former_chat = server.chat_between(former, bob.public_key());
    ASSERT_TRUE(former_chat);
    EXPECT_EQ(server.requests_to("POST", "/api/v1/chats/" + *former_chat + "/messages").size(), 1u)
        << "the new identity posted into the former one's chat";
}

TEST_F(TwoUsers, MessagesWrittenDuringAnOutageArriveOnceAndSurviveARestart) {
    const std::vector<Sent> before = {text(alice, bob, "до сбоя"), text(bob, alice, "до сбоя тоже")};
    for (const auto& m : before) expect_arrived(m, 10s);

    server.go_down();
    const auto down_at = std::chrono::steady_clock::now();
    for (User* user : {&alice, &bob}) {
        auto lost = user->wait_event("server-disconnected", nullptr, 10s);
        EXPECT_TRUE(lost) << lost.error();
        auto down = user->wait_linked(false, 5s);
        ASSERT_TRUE(down) << down.error();
    }
    // The programs log in again 10 s after the link was lost. Writing shortly before that
    // keeps the outbox's growing retry delays short.
    std::this_thread::sleep_until(down_at + 6s);
    const std::string group = group_with(alice, bob, "во время сбоя");
    const std::vector<Sent> during = {
        text(alice, bob, "пока сервер лежит"),
        text(bob, alice, "и я пишу"),
        file(bob, alice, "offline.bin", "\x01\x02\x03 без связи"),
        group_text(alice, bob, group, "группе без связи"),
    };
    for (User* user : {&alice, &bob}) {
        auto queued = user->invoke("get_outbox", {{"status", "queued"}, {"limit", 100}});
        ASSERT_TRUE(queued) << queued.error();
        EXPECT_FALSE(queued->empty()) << user->name() << " keeps what it wrote while offline";
    }
    server.come_up();

    for (User* user : {&alice, &bob}) {
        auto back = user->wait_linked(true, 40s);
        ASSERT_TRUE(back) << back.error();
    }
    for (const auto& m : during) expect_arrived(m, 40s);
    std::this_thread::sleep_for(kSettle);
    for (const auto& m : before) expect_once(m);
    for (const auto& m : during) expect_once(m);
    expect_outboxes_empty();

    // A restart over the same data keeps the history as it was.
    auto chat = chat_id(bob, "peer_key", alice.public_key());
    ASSERT_TRUE(chat);
    auto history = messages(bob, *chat);
    ASSERT_EQ(history.size(), 6u);  // two texts before; two in, two out during
    auto chats = bob.invoke("get_chats");
    ASSERT_TRUE(chats) << chats.error();
    const std::string key = bob.public_key();

    auto restarted = bob.restart();
    ASSERT_TRUE(restarted) << restarted.error();
    EXPECT_EQ(bob.public_key(), key);
    EXPECT_EQ(messages(bob, *chat), history);
    EXPECT_EQ(bob.invoke("get_chats").value_or(Json()), *chats);
    auto linked = bob.wait_linked();
    ASSERT_TRUE(linked) << linked.error();

    // And the restarted program still talks both ways.
    const std::vector<Sent> after = {text(alice, bob, "ты снова здесь"), text(bob, alice, "да")};
    for (const auto& m : after) expect_arrived(m, 15s);
    std::this_thread::sleep_for(kSettle);
    for (const auto& m : after) expect_once(m);
}

}  // namespace
}  // namespace tarnik::test
