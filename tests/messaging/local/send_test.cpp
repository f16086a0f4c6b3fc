// send_message, send_file and send_sticker.
#include <sqlite3.h>

#include "crypto/envelope.h"
#include "messaging/messaging_commands.h"
#include "messaging_fixture.h"
#include "storage/test_access.h"

namespace tarnik::testing {
namespace {

// Checks what the sending commands leave behind: the message row, the outbox item, the chat
// preview, the events and the post to the forwarder. A command checks its arguments, stores the
// message and its item together, announces the message, and then tries the forwarder at once if it
// is up. The tests run a command, read those places back through the database and the fake shell,
// and decrypt stored or posted envelopes with the recipient's keys. Where delivery is left to the
// worker, outbox_pass is called by hand after moving the clock.
class SendTest : public MessagingTest {
protected:
    // Takes the database lock for the call, as queued() does, so neither may be used while a test
    // holds it.
    std::vector<DbMessage> messages(std::int64_t chat_id) {
        auto db = p().state().db.lock();
        return db->list_messages(chat_id, 100, std::nullopt).value();
    }
    std::vector<OutboxItem> queued() {
        auto db = p().state().db.lock();
        return db->list_outbox("queued", 100).value();
    }
    // Decrypts with the recipient's own keys, so a right result also proves that the envelope was
    // made for that peer and not merely that it is well formed.
    std::string open(const Peer& to, const std::string& envelope) {
        auto parsed = parse_encrypted_message(envelope);
        EXPECT_TRUE(parsed) << parsed.error();
        auto plain = decrypt_message(to.keys, *parsed);
        EXPECT_TRUE(plain) << plain.error();
        return std::string(as_text(*plain));
    }
};

TEST_F(SendTest, TextWhileLinkDownIsStoredQueuedAndAnnouncedButNotForwarded) {
    p().load_identity("me");
    auto bob = peer("bob");
    auto id = call("send_message", {{"recipientPk", bob.pk}, {"text", "привет"}, {"expireAfter", 5}});
    ASSERT_TRUE(id) << id.error();

    auto sent = p().shell.events(kMessageSentEvent);
    ASSERT_EQ(sent.size(), 1u);
    // The chat id is copied from the event itself, so this line checks the message id and that
    // there are no other keys. The chat id is proved right below, when it finds the stored row.
    EXPECT_EQ(sent[0].payload.dump(), Json({{"chat_id", sent[0].payload["chat_id"]}, {"msg_id", *id}}).dump());
    const auto chat_id = sent[0].payload["chat_id"].get<std::int64_t>();
    auto rows = messages(chat_id);
    ASSERT_EQ(rows.size(), 1u);
    // The message row says "sent" as soon as it is stored, even with the link down; whether it has
    // really gone out is told by the outbox item.
    EXPECT_EQ(rows[0].status, "sent");
    EXPECT_EQ(rows[0].content_type, "text");
    EXPECT_EQ(rows[0].sender_key, p().own_pk());
    // The row keeps the readable text beside the envelope, so the sender's history does not depend
    // on decrypting what was encrypted for someone else.
    EXPECT_EQ(rows[0].plaintext, "привет");
    EXPECT_EQ(open(bob, rows[0].content), "привет");

    auto items = queued();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, "direct");
    EXPECT_EQ(items[0].target, bob.pk);
    EXPECT_EQ(items[0].content_type, "text");
    EXPECT_EQ(items[0].payload, rows[0].content);  // the same envelope text on both roads
    EXPECT_TRUE(forwarder->sent().empty());
}

TEST_F(SendTest, TextWhileLinkUpIsForwardedOnceAndItsItemMarkedSent) {
    p().load_identity("me");
    auto bob = peer("bob");
    auto first = call("send_message", {{"recipientPk", bob.pk}, {"text", "first"}});
    ASSERT_TRUE(first) << first.error();
    // Written while the link was down, this message would still be queued ahead of the next one
    // and be posted first. Cancelling it leaves a row to reply to and an empty queue.
    ASSERT_TRUE(call("cancel_outbox", {{"msgId", *first}}));
    forwarder->up = true;
    auto id = call("send_message", {{"recipientPk", bob.pk}, {"text", "hi"}, {"replyTo", *first}});
    ASSERT_TRUE(id) << id.error();
    auto sent = forwarder->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, ForwardKind::text);
    EXPECT_EQ(sent[0].peer, bob.pk);
    EXPECT_EQ(sent[0].type, "text");
    EXPECT_EQ(open(bob, sent[0].content), "hi");
    // The forwarder answers at once here, so the item has already left the queue when the command
    // returns.
    EXPECT_TRUE(queued().empty());
    auto updated = p().shell.events(kOutboxUpdatedEvent);
    // One event, for the second message only: cancelling the first raised none.
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].payload, Json({{"msg_id", *id}, {"status", "sent"}}));

    // The worker's next passes find nothing to send again.
    outbox_pass(p().app);
    // Longer than the greatest retry delay of 600 s, so an item wrongly left in the queue would be
    // due by now.
    clock.advance(std::chrono::seconds(700));
    outbox_pass(p().app);
    EXPECT_EQ(forwarder->sent().size(), 1u);
    auto db = p().state().db.lock();
    EXPECT_EQ(db->get_message(id->get<std::int64_t>()).value()->reply_to, first->get<std::int64_t>());
}

TEST_F(SendTest, LastMessagePreviewIsCutOnCharacterBoundary) {
    p().load_identity("me");
    auto bob = peer("bob");
    // Each of these letters takes two bytes in UTF-8, which makes the string 200 bytes long.
    std::string cyrillic100;
    for (int i = 0; i < 100; ++i) cyrillic100 += "я";
    const std::string exactly80(80, 'x');
    // The preview keeps at most 80 bytes of text, not counting the prefix, and never half a
    // character. 80 bytes hold exactly 40 two-byte letters. With a leading "a", 39 letters fill 1
    // + 78 = 79 bytes and the 40th would be split, so it is dropped. Exactly 80 bytes stay whole,
    // and an empty text is accepted.
    struct Case {
        std::string text, preview;
    } cases[] = {
        {cyrillic100, "Вы: " + cyrillic100.substr(0, 80)},
        {"a" + cyrillic100, "Вы: a" + cyrillic100.substr(0, 78)},
        {exactly80, "Вы: " + exactly80},
        {"", "Вы: "},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(call("send_message", {{"recipientPk", bob.pk}, {"text", c.text}}));
        auto chats = call("get_chats").value();
        // Every case goes to bob, so there is one chat and its preview is overwritten each time.
        EXPECT_EQ(chats[0]["last_message"], c.preview) << c.text;
        auto chat_id = chats[0]["id"].get<std::int64_t>();
        // Only the preview is cut; the stored message keeps the whole text.
        EXPECT_EQ(messages(chat_id).back().plaintext, c.text);
    }
}

TEST_F(SendTest, RefusalsWriteNothing) {
    auto bob = peer("bob");
    // The second argument leaves this peer out of the contacts.
    auto stranger = peer("x", false);
    auto blocked = peer("blocked");
    ASSERT_TRUE(call("update_contact", {{"publicKey", blocked.pk},
                                        {"alias", nullptr},
                                        {"notes", nullptr},
                                        {"isFavorite", false},
                                        {"isBlocked", true}}));
    // `identity` tells whether an identity is loaded for the case. An empty `error` means that
    // only the beginning of the message is fixed, and just that part is compared.
    struct Case {
        const char* name;
        bool identity;
        std::string command;
        Json args;
        std::string error;
    } cases[] = {
        {"not a contact", true, "send_message", {{"recipientPk", stranger.pk}, {"text", "a"}},
         std::string(kContactNotAuthorized)},
        {"blocked", true, "send_message", {{"recipientPk", blocked.pk}, {"text", "a"}},
         std::string(kContactNotAuthorized)},
        {"file to stranger", true, "send_file",
         {{"recipientPk", stranger.pk}, {"fileName", "a"}, {"mimeType", "x"}, {"dataBase64", ""}},
         std::string(kContactNotAuthorized)},
        {"no keypair", false, "send_message", {{"recipientPk", bob.pk}, {"text", "a"}}, "No keypair"},
        {"file no keypair", false, "send_file",
         {{"recipientPk", bob.pk}, {"fileName", "a"}, {"mimeType", "x"}, {"dataBase64", ""}}, "No keypair"},
        {"sticker no identity", false, "send_sticker",
         {{"recipientPk", bob.pk}, {"stickerId", "s"}, {"stickerUrl", "u"}}, "No identity"},
        {"sticker bad key", true, "send_sticker",
         {{"recipientPk", "0OIl"}, {"stickerId", "s"}, {"stickerUrl", "u"}}, ""},
        {"sticker short key", true, "send_sticker",
         {{"recipientPk", "abc"}, {"stickerId", "s"}, {"stickerUrl", "u"}}, "Key length mismatch"},
        {"missing text", true, "send_message", {{"recipientPk", bob.pk}},
         "invalid args `text` for command `send_message`: command send_message missing required key text"},
    };
    for (const auto& c : cases) {
        // Both are cleared in every round, so no case inherits an identity from the one before and
        // the order of the table does not matter.
        p().state().identity.set(std::nullopt);
        p().state().own_profile.set(std::nullopt);
        if (c.identity) p().load_identity("me");
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(r.error().rfind("Invalid recipient key: ", 0), 0u) << c.name << ": " << r.error();
        } else {
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
    }
    // Not even an empty chat may appear, so the refusal has to come before the chat is looked up
    // or created.
    EXPECT_TRUE(call("get_chats").value().empty());
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(p().shell.events().empty());
}

TEST_F(SendTest, MessageAndItsQueueItemAreStoredTogetherOrNotAtAll) {
    p().load_identity("me");
    auto bob = peer("bob");
    {
        auto db = p().state().db.lock();
        // The trigger makes every insert into the queue fail. ABORT undoes only the failing
        // statement, so a message row written before it disappears only if the command rolls back
        // its whole transaction.
        ASSERT_EQ(sqlite3_exec(test_connection(*db),
                               "CREATE TRIGGER no_queue BEFORE INSERT ON outbox BEGIN "
                               "SELECT RAISE(ABORT, 'outbox is full'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    // Each pair is a command and its arguments; all three commands must keep the same rule.
    const Json sends[][2] = {
        {"send_message", {{"recipientPk", bob.pk}, {"text", "a"}}},
        {"send_sticker", {{"recipientPk", bob.pk}, {"stickerId", "s"}, {"stickerUrl", "u"}}},
        {"send_file", {{"recipientPk", bob.pk}, {"fileName", "f"}, {"mimeType", "x"}, {"dataBase64", "AA=="}}},
    };
    for (const auto& s : sends) {
        auto r = call(s[0].get<std::string>(), s[1]);
        ASSERT_FALSE(r) << s[0];
        EXPECT_EQ(r.error(), "outbox is full");
    }
    auto chats = call("get_chats").value();
    ASSERT_EQ(chats.size(), 1u);  // the chat looked up before stays, empty
    // The preview belongs to the same transaction: had it been kept, the chat would show a message
    // that does not exist.
    EXPECT_TRUE(chats[0]["last_message"].is_null());
    EXPECT_TRUE(messages(chats[0]["id"].get<std::int64_t>()).empty());
    // Events may go out only after the commit; otherwise the window would be told of a message
    // that was rolled back.
    EXPECT_TRUE(p().shell.events().empty());
}

TEST_F(SendTest, WrongArgumentTypeIsRefusedByTheDispatcher) {
    p().load_identity("me");
    auto bob = peer("bob");
    // A number written as a string is not converted: the call is refused and the argument is named
    // in the error.
    auto r = call("send_message", {{"recipientPk", bob.pk}, {"text", "a"}, {"replyTo", "7"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("invalid args `replyTo` for command `send_message`: ", 0), 0u) << r.error();
}

TEST_F(SendTest, FileTypesEnvelopeAndQueue) {
    p().load_identity("me");
    auto bob = peer("bob");
    struct Case {
        // Only a type beginning with lower-case "image/" is shown as an image. The comparison
        // minds case, so "Image/png" is a plain file, as are other types and an empty one.
        std::string mime, type;
    } cases[] = {{"image/png", "image"}, {"Image/png", "file"}, {"audio/ogg", "file"}, {"", "file"}};
    for (const auto& c : cases) {
        auto id = call("send_file",
                       {{"recipientPk", bob.pk}, {"fileName", "f.bin"}, {"mimeType", c.mime}, {"dataBase64", "AAEC"}});
        ASSERT_TRUE(id) << id.error();
        // Held to the end of the round, which is why the queue is read through `db` here and not
        // through queued(), which would take the lock again.
        auto db = p().state().db.lock();
        auto row = db->get_message(id->get<std::int64_t>()).value().value();
        EXPECT_EQ(row.content_type, c.type) << c.mime;
        // The readable column holds just the file name; the data is inside the encrypted content.
        EXPECT_EQ(row.plaintext, "f.bin");
        auto chats = db->list_chats().value();
        EXPECT_EQ(chats[0].last_message, "Вы: 📎 f.bin");
        std::vector<OutboxItem> items;
        auto all = db->list_outbox("queued", 100).value();
        for (auto& item : all) {
            // The link is down in every round, so items from earlier rounds are still queued and
            // have to be filtered out.
            if (item.msg_id == row.id) items.push_back(item);
        }
        ASSERT_EQ(items.size(), 1u);
        // The kind stays "file" even for an image; only the content type tells them apart.
        EXPECT_EQ(items[0].kind, "file");
        EXPECT_EQ(items[0].content_type, c.type);
        EXPECT_EQ(items[0].payload, row.content);
        // The comparison is exact, so key order and spacing count. The type is passed on as given,
        // even when it is empty or was not recognised as an image.
        EXPECT_EQ(open(bob, row.content),
                  R"({"data":"AAEC","file_name":"f.bin","mime_type":")" + c.mime + R"("})");
    }
}

TEST_F(SendTest, OversizedFileIsRefusedBeforeAnythingIsStored) {
    p().load_identity("me");
    auto bob = peer("bob");
    // Base64 turns every 3 bytes, or a last part of them, into 4 characters: 4 bytes give (4 + 2)
    // / 3 * 4 = 8. The tests add one more group of 4, which stands for 3 bytes more and so is over
    // the limit whatever the rounding.
    const std::size_t limit = (kMaxFileBytes + 2) / 3 * 4;
    auto too_big = call("send_file", {{"recipientPk", bob.pk},
                                      {"fileName", "big"},
                                      {"mimeType", "application/zip"},
                                      {"dataBase64", std::string(limit + 4, 'A')}});
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), kFileTooLarge);
    // Refused before the contact check too: a stranger gets the size text.
    auto stranger = peer("s", false);
    EXPECT_EQ(call("send_file", {{"recipientPk", stranger.pk},
                                 {"fileName", "big"},
                                 {"mimeType", "x"},
                                 {"dataBase64", std::string(limit + 4, 'A')}})
                  .error(),
              kFileTooLarge);
    // The size is checked before the chat is looked up, so no empty chat is left behind.
    EXPECT_TRUE(call("get_chats").value().empty());
    EXPECT_TRUE(queued().empty());
}

TEST_F(SendTest, StickerWhileLinkDownIsQueuedAndDeliveredLater) {
    p().load_identity("me");
    auto stranger = peer("x", false);  // stickers need no contact
    auto id = call("send_sticker", {{"recipientPk", stranger.pk}, {"stickerId", "cat"}, {"stickerUrl", "https://s/cat"}});
    ASSERT_TRUE(id) << id.error();
    auto chats = call("get_chats").value();
    EXPECT_EQ(chats[0]["last_message"], "[Стикер]");
    auto items = queued();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, "sticker");
    // A sticker travels as its plain address and not as an envelope, so the payload can be
    // compared directly.
    EXPECT_EQ(items[0].payload, "https://s/cat");
    EXPECT_EQ(items[0].content_type, "sticker");
    {
        auto db = p().state().db.lock();
        auto row = db->get_message(id->get<std::int64_t>()).value().value();
        EXPECT_EQ(row.content, "https://s/cat");
        EXPECT_EQ(row.content_type, "sticker");
        // The readable column keeps the sticker's id, while the content keeps its address.
        EXPECT_EQ(row.plaintext, "cat");
    }
    forwarder->up = true;
    // The item is new and has no failed try behind it, so the first pass after the link comes up
    // takes it.
    clock.advance(std::chrono::seconds(2));
    outbox_pass(p().app);
    auto sent = forwarder->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "sticker");
    EXPECT_EQ(sent[0].content, "https://s/cat");
    EXPECT_TRUE(queued().empty());
}

TEST_F(SendTest, StickerWhoseForwardFailsStaysQueued) {
    p().load_identity("me");
    auto bob = peer("bob");
    forwarder->up = true;
    forwarder->script(fail("Send message error 500 Internal Server Error: boom"));
    // The command succeeds although the forward was refused: once the message is stored, delivery
    // is the queue's concern.
    ASSERT_TRUE(call("send_sticker", {{"recipientPk", bob.pk}, {"stickerId", "c"}, {"stickerUrl", "u"}}));
    auto items = queued();
    ASSERT_EQ(items.size(), 1u);
    // The immediate forward counts as an attempt just like a worker's try, so the next one is due
    // after the first delay of 2 s.
    EXPECT_EQ(items[0].attempts, 1);
    EXPECT_EQ(items[0].last_error, "Send message error 500 Internal Server Error: boom");
    EXPECT_EQ(items[0].next_retry_at, clock.unix_now() + 2);
    EXPECT_TRUE(p().shell.events(kOutboxUpdatedEvent).empty());
}

}  // namespace
}  // namespace tarnik::testing
