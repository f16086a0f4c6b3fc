// Chats, message pages, edits, deletions, reactions, search and decrypting.
#include "crypto/envelope.h"
#include "messaging/messaging_commands.h"
#include "messaging_fixture.h"

namespace tarnik::testing {
namespace {

// Runs the chat, message, reaction, search and decrypt commands through call() and checks three
// things: the returned JSON, the rows left in the database and the events recorded by the shell.
// Tests put rows straight into the database with chat_with(), which keeps the new message ids in
// the shared `ids` vector for later use as arguments. Tests that need an own key call
// load_identity() first; the others run without one. Database guards are kept in short scopes, or
// taken as the last step, so that the lock is free again when a command runs.
class ChatsTest : public MessagingTest {
protected:
    // A direct chat with `peer_pk` holding messages with the given senders and times.
    std::int64_t chat_with(const std::string& peer_pk, const std::vector<std::pair<std::string, std::int64_t>>& rows) {
        // The guard lives until this helper returns, so a test can invoke a command straight after
        // it.
        auto db = p().state().db.lock();
        // A second call with the same peer adds to the chat that already exists.
        const auto chat = db->get_or_create_direct_chat(peer_pk).value();
        for (const auto& [sender, ts] : rows) {
            DbMessage m;
            m.chat_id = chat;
            m.sender_key = sender;
            // Content and plaintext get different texts, "c1" and "text 1" for time 1, so a test
            // can tell which of the two a command used.
            m.content = "c" + std::to_string(ts);
            m.content_type = "text";
            m.timestamp = ts;
            m.status = "delivered";
            // Ids are appended in row order and pile up over several calls: ids[0] is the first
            // row of the first call in the test.
            ids.push_back(db->insert_message(m, "p", "text " + std::to_string(ts)).value());
        }
        return chat;
    }
    std::vector<std::int64_t> ids;
};

// A page is the newest `limit` rows older than the cursor, given in ascending time. Of times 1, 2,
// 3, a limit of 2 gives {2, 3}, and `before` 2 then gives {1}, because the bound itself is
// excluded.
TEST_F(ChatsTest, MessagePagesOldestFirst) {
    const auto chat = chat_with("peer", {{"peer", 1}, {"peer", 2}, {"peer", 3}});
    // In the later cases a null `before` means no cursor, `offset` has no effect (all three rows
    // come back, not two), and an unknown chat gives an empty page instead of an error.
    struct Case {
        Json args;
        std::vector<std::int64_t> times;
    } cases[] = {
        {{{"chatId", chat}, {"limit", 2}}, {2, 3}},
        {{{"chatId", chat}, {"limit", 2}, {"before", 2}}, {1}},
        {{{"chatId", chat}, {"limit", 50}, {"before", nullptr}, {"offset", 1}}, {1, 2, 3}},
        {{{"chatId", 999}, {"limit", 50}}, {}},
    };
    for (const auto& c : cases) {
        auto page = call("get_messages", c.args);
        ASSERT_TRUE(page) << page.error();
        std::vector<std::int64_t> times;
        for (auto& m : *page) times.push_back(m["timestamp"].get<std::int64_t>());
        // Comparing whole vectors checks the order as well as the number of rows.
        EXPECT_EQ(times, c.times) << c.args.dump();
    }
    // Arguments of the wrong type are refused, not converted: "1" is not read as 1, and 1.5 is not
    // cut to an integer.
    const struct {
        Json args;
        std::string error;
    } refused[] = {
        {{{"chatId", "1"}, {"limit", 2}},
         "invalid args `chatId` for command `get_messages`: invalid type: string \"1\", expected i64"},
        {{{"chatId", chat}, {"limit", 2}, {"before", 3}, {"beforeId", "7"}},
         "invalid args `beforeId` for command `get_messages`: invalid type: string \"7\", expected i64"},
        {{{"chatId", chat}, {"limit", 2}, {"before", 3}, {"beforeId", 1.5}},
         "invalid args `beforeId` for command `get_messages`: invalid type: floating point `1.5`, expected i64"},
    };
    for (const auto& r : refused) {
        auto bad = call("get_messages", r.args);
        ASSERT_FALSE(bad) << r.args.dump();
        EXPECT_EQ(bad.error(), r.error);
    }
}

// Three messages in one second, paged two at a time: the second page, asked for with the
// oldest loaded row as its cursor, holds the one row of that second not yet shown.
TEST_F(ChatsTest, MessagePagesKeepEveryRowOfOneSecond) {
    // ids[0] has time 4, and ids[1] to ids[3] share time 8, so a page of two has to end inside
    // that second.
    const auto chat = chat_with("peer", {{"peer", 4}, {"peer", 8}, {"peer", 8}, {"peer", 8}});
    auto first = call("get_messages", {{"chatId", chat}, {"limit", 2}}).value();
    ASSERT_EQ(first.size(), 2u);
    // Rows of one second are ordered by id, so the first page starts at ids[2] and leaves out
    // ids[1].
    EXPECT_EQ(first[0]["id"], ids[2]);
    // The cursor is the pair (8, ids[2]): it lets through earlier seconds, and rows of second 8
    // with a smaller id.
    auto older = call("get_messages", {{"chatId", chat},
                                       {"limit", 2},
                                       {"before", first[0]["timestamp"]},
                                       {"beforeId", first[0]["id"]}})
                     .value();
    std::vector<std::int64_t> got;
    for (auto& m : older) got.push_back(m["id"].get<std::int64_t>());
    EXPECT_EQ(got, (std::vector<std::int64_t>{ids[0], ids[1]}));
    // With the time alone the call answers as it always has: the older second only.
    auto by_time = call("get_messages", {{"chatId", chat}, {"limit", 2}, {"before", 8}, {"beforeId", nullptr}}).value();
    // ids[1] is absent here: a caller that pages by time alone loses it, which is why the id is
    // part of the cursor.
    ASSERT_EQ(by_time.size(), 1u);
    EXPECT_EQ(by_time[0]["id"], ids[0]);
}

TEST_F(ChatsTest, MarkReadClearsUnreadAndRefreshesTheTray) {
    std::vector<std::uint32_t> tray;
    // The handler keeps each number it is given, so the test sees how often the tray was refreshed
    // and not just the last value.
    messaging_services(p().app)->set_tray_unread_handler([&](std::uint32_t n) { tray.push_back(n); });
    const auto a = chat_with("a", {{"a", 1}});
    const auto b = chat_with("b", {{"b", 1}});
    {
        auto db = p().state().db.lock();
        // Chat a gets one unread and b two. These direct writes do not reach the tray handler; the
        // expected list below holds only the two mark_read calls.
        ASSERT_TRUE(db->increment_unread(a));
        ASSERT_TRUE(db->increment_unread(b));
        ASSERT_TRUE(db->increment_unread(b));
    }
    ASSERT_TRUE(call("mark_read", {{"chatId", b}}));
    ASSERT_TRUE(call("mark_read", {{"chatId", 12345}}));  // unknown chat: still succeeds
    // Clearing b leaves the one unread of a, hence 1. The unknown chat changes no count but still
    // reports, hence the second 1.
    EXPECT_EQ(tray, (std::vector<std::uint32_t>{1, 1}));
    auto page = call("get_messages", {{"chatId", b}, {"limit", 10}}).value();
    // Marking a chat read also moves its message from "delivered" to "read".
    EXPECT_EQ(page[0]["status"], "read");
}

TEST_F(ChatsTest, EditAndDeleteOwnMessagesOnly) {
    // Must come before own_pk(), which reads the profile slot that this call fills.
    p().load_identity("me");
    const auto me = p().own_pk();
    chat_with("peer", {{me, 1}, {"peer", 2}});
    const auto own = ids[0], theirs = ids[1];
    // The chat id is 0 in the first four cases, yet the errors speak of the message: ownership and
    // existence are looked up by message id. The last case shows that `chatId` must still be
    // present.
    struct Case {
        std::string command;
        Json args;
        std::string error;
    } refusals[] = {
        {"edit_message_cmd", {{"msgId", theirs}, {"chatId", 0}, {"newText", "x"}}, "Not your message"},
        {"delete_message_cmd", {{"msgId", theirs}, {"chatId", 0}}, "Not your message"},
        {"edit_message_cmd", {{"msgId", 4242}, {"chatId", 0}, {"newText", "x"}}, "Message not found"},
        {"delete_message_cmd", {{"msgId", 4242}, {"chatId", 0}}, "Message not found"},
        {"edit_message_cmd", {{"msgId", own}, {"newText", "x"}},
         "invalid args `chatId` for command `edit_message_cmd`: command edit_message_cmd missing required key chatId"},
    };
    for (const auto& c : refusals) {
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.command;
        EXPECT_EQ(r.error(), c.error);
    }
    // A refused edit or delete announces nothing, so the event counts below start from zero.
    EXPECT_TRUE(p().shell.events().empty());

    // Any chat id is accepted; the message is addressed by its id.
    ASSERT_TRUE(call("edit_message_cmd", {{"msgId", own}, {"chatId", 777}, {"newText", "новые слова"}}));
    auto edited = p().shell.events(kMessageEditedEvent);
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0].payload, Json({{"message_id", own}, {"new_content", "новые слова"}}));
    {
        auto db = p().state().db.lock();
        auto row = db->get_message(own).value().value();
        EXPECT_EQ(row.content, "новые слова");
        EXPECT_EQ(row.plaintext, "новые слова");  // shown first by the interface, and searched
        // The manual clock stands still during this test, so the edit time can be compared
        // exactly.
        EXPECT_EQ(row.edited_at, clock.unix_now());
    }
    // Search follows the edit: the new words are found, and the old "text 1" no longer is. The
    // other row holds "text 2" and matches neither query.
    EXPECT_EQ(call("search_messages", {{"query", "новые"}}).value().size(), 1u);
    EXPECT_TRUE(call("search_messages", {{"query", "text 1"}}).value().empty());

    ASSERT_TRUE(call("delete_message_cmd", {{"msgId", own}, {"chatId", 1}}));
    EXPECT_EQ(p().shell.events(kMessageDeletedEvent)[0].payload, Json({{"message_id", own}}));
    // This guard is held to the end of the test, so no command may be called after it.
    auto db = p().state().db.lock();
    auto row = db->get_message(own).value().value();
    // Deleting keeps the row and marks it, but empties the content and sets the plaintext to null,
    // so the text itself is gone.
    EXPECT_TRUE(row.is_deleted);
    EXPECT_EQ(row.content, "");
    EXPECT_FALSE(row.plaintext);
}

TEST_F(ChatsTest, CommandsThatNeedTheOwnKeyRefuseWithoutIdentity) {
    // The message exists, so the refusals below can only come from the lack of an identity.
    chat_with("peer", {{"peer", 1}});
    const std::pair<std::string, Json> cases[] = {
        {"edit_message_cmd", {{"msgId", ids[0]}, {"chatId", 0}, {"newText", "x"}}},
        {"delete_message_cmd", {{"msgId", ids[0]}, {"chatId", 0}}},
        {"add_reaction_cmd", {{"msgId", ids[0]}, {"chatId", 0}, {"emoji", "👍"}}},
        {"remove_reaction_cmd", {{"msgId", ids[0]}, {"chatId", 0}, {"emoji", "👍"}}},
    };
    for (const auto& [command, args] : cases) {
        auto r = call(command, args);
        ASSERT_FALSE(r) << command;
        EXPECT_EQ(r.error(), "No identity");
    }
    // Listing reactions does not depend on the own key and works without an identity.
    EXPECT_TRUE(call("get_reactions", {{"chatId", 1}}).value().empty());
}

TEST_F(ChatsTest, ReactionsAreStoredOnceAndAnnouncedEachTime) {
    p().load_identity("me");
    const auto chat = chat_with("peer", {{"peer", 1}});
    // The same arguments serve for adding and removing, since a reaction is found by message,
    // emoji and own key.
    const Json add{{"msgId", ids[0]}, {"chatId", chat}, {"emoji", "👍"}};
    ASSERT_TRUE(call("add_reaction_cmd", add));
    ASSERT_TRUE(call("add_reaction_cmd", add));
    auto listed = call("get_reactions", {{"chatId", chat}}).value();
    // The second add finds the reaction already there and creates no second row.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["sender_key"], p().own_pk());
    ASSERT_TRUE(call("remove_reaction_cmd", add));
    ASSERT_TRUE(call("remove_reaction_cmd", add));  // nothing left: still succeeds and announces
    auto events = p().shell.events(kReactionUpdateEvent);
    // Two adds and two removes give four events, although only one add and one remove changed the
    // stored data.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].payload,
              Json({{"action", "add"}, {"emoji", "👍"}, {"message_id", ids[0]}, {"sender_pk", p().own_pk()}}));
    EXPECT_EQ(events[3].payload["action"], "remove");
    EXPECT_TRUE(call("get_reactions", {{"chatId", chat}}).value().empty());
}

TEST_F(ChatsTest, SearchTrimsShortQueriesAndTakesWildcardsLiterally) {
    // With no rows this only creates the chat; the block below gets the same one by its peer key.
    chat_with("peer", {});
    {
        auto db = p().state().db.lock();
        const auto chat = db->get_or_create_direct_chat("peer").value();
        for (int i = 0; i < 70; ++i) {
            DbMessage m;
            m.chat_id = chat;
            m.sender_key = "peer";
            m.content = "x";
            m.content_type = "text";
            m.timestamp = i;
            m.status = "delivered";
            // The content is "x" in all rows, so matches can only come from the plaintext. Row 5
            // alone holds the special characters; the other 69 say "hello ab".
            ASSERT_TRUE(db->insert_message(m, "p", i == 5 ? "100% ab_c ж" : "hello ab"));
        }
    }
    // The minimum length is two bytes after trimming: "a" is too short although many rows contain
    // it, while "ж" is long enough. All 70 rows contain "ab", so 60 is the default cap. The "b%c"
    // case is the one that proves literal matching: as a wildcard it would match "b_c" in row 5
    // and give 1.
    struct Case {
        Json args;
        std::size_t count;
    } cases[] = {
        {{{"query", " a "}}, 0},            // one byte once trimmed
        {{{"query", "\u3000a\u00a0"}}, 0},  // Unicode spaces count as spaces
        {{{"query", "ab"}}, 60},            // default limit
        {{{"query", "ab"}, {"limit", 5}}, 5},
        {{{"query", "ж"}}, 1},              // one letter of two bytes searches
        {{{"query", "0%"}}, 1},
        {{{"query", "b_c"}}, 1},
        {{{"query", "b%c"}}, 0},
    };
    for (const auto& c : cases) {
        auto r = call("search_messages", c.args);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->size(), c.count) << c.args.dump();
    }
    auto newest = call("search_messages", {{"query", "hello"}, {"limit", 1}}).value();
    // With a limit of 1 the row kept is the newest, the last one inserted with time 69.
    EXPECT_EQ(newest[0]["timestamp"], 69);
}

TEST_F(ChatsTest, DecryptOpensEnvelopesForTheOwnKey) {
    // Without a key the call is refused before the text is parsed: the input is not JSON, but the
    // error names the key pair.
    auto r = call("decrypt_message_text", {{"encryptedJson", "not json"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No keypair");

    const auto keys = p().load_identity("me");
    const auto sender = generate_key_pair();
    // Seals a text from another sender to the own key, the way a received message would arrive. It
    // reads own_pk() when called, so the identity has to be loaded by then.
    auto seal = [&](std::string_view text) {
        return serialize_encrypted_message(encrypt_message(sender, p().own_pk(), as_bytes(text)).value());
    };
    auto opened = call("decrypt_message_text", {{"encryptedJson", seal("тайна")}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "тайна");
    // This envelope decrypts, but 0xff cannot start a UTF-8 sequence, so the refusal comes from
    // the check of the opened text.
    auto not_utf8 = call("decrypt_message_text", {{"encryptedJson", seal(std::string("\xff\x41", 2))}});
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), "invalid utf-8 sequence of 1 bytes from index 0");
    // Sealed to a key pair that is thrown away at once, so the own key cannot open it.
    const auto for_other = serialize_encrypted_message(
        encrypt_message(sender, public_key_text(generate_key_pair()), as_bytes(std::string_view("x"))).value());
    auto wrong = call("decrypt_message_text", {{"encryptedJson", for_other}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), kDecryptionFailed);
    // Valid JSON without the envelope fields fails too; only the failure is checked, not its
    // wording.
    EXPECT_FALSE(call("decrypt_message_text", {{"encryptedJson", "{}"}}));
}

// The forwarder's link is down by default, so both messages stay in the outbox and there is
// something to drop.
TEST_F(ChatsTest, DeleteChatDropsItsQueuedItemsOnly) {
    p().load_identity("me");
    auto bob = peer("bob");
    auto carol = peer("carol");
    const auto to_bob = call("send_message", {{"recipientPk", bob.pk}, {"text", "b"}}).value();
    const auto to_carol = call("send_message", {{"recipientPk", carol.pk}, {"text", "c"}}).value();
    std::int64_t bob_chat = 0;
    // Kept in a variable so that the list outlives the loop that walks over it.
    const auto chats = call("get_chats").value();
    for (auto& chat : chats) {
        // send_message returns the message id, not the chat, so the chat is looked up by its peer
        // key.
        if (chat["peer_key"] == bob.pk) bob_chat = chat["id"];
    }
    ASSERT_TRUE(call("delete_chat", {{"chatId", bob_chat}}));
    // Deleting an unknown chat succeeds and, as the checks below show, leaves Carol's chat and
    // queued item alone.
    ASSERT_TRUE(call("delete_chat", {{"chatId", 9999}}));
    auto queued = call("get_outbox", {{"status", "queued"}, {"limit", 10}}).value();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]["msg_id"], to_carol);
    EXPECT_EQ(call("get_chats").value().size(), 1u);
    (void)to_bob;
}

// utf8_prefix cuts at a byte limit but never inside a character. "aяя" takes 1 + 2 + 2 bytes: a
// limit of 2 leaves "a", and 3 leaves "aя". The emoji needs four bytes, so a limit of 3 leaves
// nothing.
TEST(MessagingText, Utf8PrefixAndTrim) {
    EXPECT_EQ(utf8_prefix("abc", 80), "abc");
    EXPECT_EQ(utf8_prefix("aяя", 2), "a");
    EXPECT_EQ(utf8_prefix("aяя", 3), "aя");
    EXPECT_EQ(utf8_prefix("😀x", 3), "");
    EXPECT_EQ(trim_unicode_space("\t\u2003 да \u3000\n"), "да");
    EXPECT_EQ(trim_unicode_space("   "), "");
    // An empty result means valid text; otherwise it describes the first problem.
    EXPECT_EQ(utf8_error("ok ё"), "");
    EXPECT_NE(utf8_error("\xed\xa0\x80"), "");  // a surrogate
    EXPECT_NE(utf8_error("\xc0\xaf"), "");      // an overlong form
    EXPECT_NE(utf8_error("\xe2\x82"), "");      // cut short
}

}  // namespace
}  // namespace tarnik::testing
