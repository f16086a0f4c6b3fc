// How rows become records: unreadable rows, lenient optional texts, flags, JSON form, and
// engine errors while walking a result.
#include <functional>

#include "storage/statement.h"
#include "support/storage_fixture.h"

namespace tarnik::test {
namespace {

using RowsTest = StorageTest;

// Comparing the dumped text rather than parsed values makes the order of the keys part of the
// check. The optionals left unset here, reply_to, edited_at and plaintext, have to appear as null
// instead of being dropped, so a reader of the JSON finds the same keys in each record.
TEST(RowJson, KeysInFieldOrderWithNullForAbsent) {
    DbMessage m;
    m.id = 5;
    m.chat_id = 2;
    m.sender_key = "pk";
    m.content = "hi";
    m.content_type = "text";
    m.timestamp = 77;
    m.status = "sent";
    EXPECT_EQ(to_json(m).dump(),
              R"({"id":5,"chat_id":2,"sender_key":"pk","content":"hi","content_type":"text","timestamp":77,)"
              R"("status":"sent","reply_to":null,"edited_at":null,"is_deleted":false,"plaintext":null})");

    struct Case {
        const char* name;
        nlohmann::ordered_json json;
        std::vector<std::string> keys;
    };
    // Default-constructed records leave their std::optional fields empty, so a key skipped for an
    // absent value would show up here as missing.
    const Case cases[] = {
        {"DbChat", to_json(DbChat{}),
         {"id", "chat_type", "peer_key", "group_id", "created_at", "last_message", "last_message_time",
          "unread_count", "group_name"}},
        {"DbContact", to_json(DbContact{}),
         {"id", "public_key", "nickname", "local_alias", "status", "status_text", "last_seen", "notes", "is_blocked",
          "is_favorite", "added_at", "verified", "avatar_data", "local_folder"}},
        {"OutboxItem", to_json(OutboxItem{}),
         {"id", "kind", "target", "msg_id", "payload", "content_type", "status", "attempts", "next_retry_at",
          "last_error", "created_at", "updated_at"}},
        {"GroupMember", to_json(GroupMember{}), {"group_id", "public_key", "nickname", "is_admin", "joined_at"}},
        {"SearchResult", to_json(SearchResult{}),
         {"msg_id", "chat_id", "sender_key", "plaintext", "timestamp", "content_type", "chat_type", "peer_key",
          "group_id"}},
        {"ContactRequest", to_json(ContactRequest{}),
         {"id", "public_key", "nickname", "direction", "status", "created_at"}},
        {"MessageReaction", to_json(MessageReaction{}), {"id", "message_id", "sender_key", "emoji", "created_at"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys_of(c.json), c.keys);
    }
    DbChat chat;
    chat.group_name = "Друзья";
    chat.last_message_time = 9;
    EXPECT_EQ(to_json(chat)["group_name"], "Друзья");
    EXPECT_EQ(to_json(chat)["last_message_time"], 9);
    EXPECT_TRUE(to_json(chat)["peer_key"].is_null());
}

TEST(RowUtf8, AcceptsWellFormedOnly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The rejected sequences sit just outside the limits of UTF-8. C0 AF would decode to 2F, which
    // has a one-byte form; ED A0 80 to U+D800; F4 90 80 80 to U+110000, one past the last code
    // point; E2 82 lacks its third byte. The last entry passes a length of 3, since a plain
    // literal would end at the zero byte.
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"Привет 🙂", true},
        {"\xff", false},
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xe2\x82", false},          // cut short
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage_detail::valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

// Each case adds one good row and one row that cannot be read; the list holds the good one.
TEST_F(RowsTest, UnreadableRowsAreLeftOutOfLists) {
    struct Case {
        const char* name;
        const char* setup;
        std::function<Result<std::size_t>(Storage&)> count;
    };
    auto contacts = [](Storage& s) -> Result<std::size_t> {
        auto l = s.list_contacts();
        if (!l) return fail(l.error());
        return l->size();
    };
    // A column explicitly given NULL stores NULL and not its default, while the good row leaves
    // the column out and gets the default. CAST(X'C0AF' AS TEXT) stores malformed bytes as text,
    // but a bare X'00' stays a blob, because SQLite does not convert blobs to suit a column.
    // Likewise 'yesterday' stays text even in an integer column.
    const Case cases[] = {
        {"contact with NULL status",
         "INSERT INTO contacts(public_key,nickname,added_at) VALUES('good','G',1);"
         "INSERT INTO contacts(public_key,nickname,status,added_at) VALUES('bad','B',NULL,1);",
         contacts},
        {"contact with NULL favourite flag",
         "INSERT INTO contacts(public_key,nickname,added_at) VALUES('good','G',1);"
         "INSERT INTO contacts(public_key,nickname,is_favorite,added_at) VALUES('bad','B',NULL,1);",
         contacts},
        {"contact with NULL verified flag",
         "INSERT INTO contacts(public_key,nickname,added_at) VALUES('good','G',1);"
         "INSERT INTO contacts(public_key,nickname,verified,added_at) VALUES('bad','B',NULL,1);",
         contacts},
        {"contact whose nickname is not UTF-8",
         "INSERT INTO contacts(public_key,nickname,added_at) VALUES('good','G',1);"
         "INSERT INTO contacts(public_key,nickname,added_at) VALUES('bad',CAST(X'C0AF' AS TEXT),1);",
         contacts},
        {"contact whose nickname is a blob",
         "INSERT INTO contacts(public_key,nickname,added_at) VALUES('good','G',1);"
         "INSERT INTO contacts(public_key,nickname,added_at) VALUES('bad',X'00',1);",
         contacts},
        {"contact whose last_seen is text",
         "INSERT INTO contacts(public_key,nickname,added_at) VALUES('good','G',1);"
         "INSERT INTO contacts(public_key,nickname,last_seen,added_at) VALUES('bad','B','yesterday',1);",
         contacts},
        {"request whose created_at is text",
         "INSERT INTO contact_requests(public_key,nickname,direction,created_at) VALUES('good','','incoming',1);"
         "INSERT INTO contact_requests(public_key,nickname,direction,status,created_at) "
         "VALUES('bad','','incoming','pending',CAST('x' AS TEXT));",
         [](Storage& s) -> Result<std::size_t> {
             auto l = s.list_pending_requests();
             if (!l) return fail(l.error());
             return l->size();
         }},
        {"chat with NULL unread count",
         "INSERT INTO chats(chat_type,peer_key,created_at) VALUES('direct','good',1);"
         "INSERT INTO chats(chat_type,peer_key,created_at,unread_count) VALUES('direct','bad',1,NULL);",
         [](Storage& s) -> Result<std::size_t> {
             auto l = s.list_chats();
             if (!l) return fail(l.error());
             return l->size();
         }},
        {"message with NULL status",
         "INSERT INTO chats(chat_type,peer_key,created_at) VALUES('direct','p',1);"
         "INSERT INTO messages(chat_id,sender_key,content,timestamp) VALUES(last_insert_rowid(),'s','good',1);"
         "INSERT INTO messages(chat_id,sender_key,content,timestamp,status) "
         "SELECT chat_id,'s','bad',2,NULL FROM messages;",
         [](Storage& s) -> Result<std::size_t> {
             // The chat id is looked up because earlier cases have added and deleted chats, so it
             // need not be 1. In the setup, last_insert_rowid() gives the chat's id only for the
             // first message; after that insert it names the message, so the second one copies
             // chat_id from the table's single row.
             auto l = s.list_messages(sql_int(test_connection(s), "SELECT MAX(id) FROM chats"), 100, std::nullopt);
             if (!l) return fail(l.error());
             return l->size();
         }},
        {"outbox item with NULL last error is fine, with a blob payload is not",
         "INSERT INTO outbox(kind,target,msg_id,payload,next_retry_at,created_at,updated_at) "
         "VALUES('direct','t',1,'{}',1,1,1);"
         "INSERT INTO outbox(kind,target,msg_id,payload,next_retry_at,created_at,updated_at) "
         "VALUES('direct','t',2,X'01',1,1,1);",
         [](Storage& s) -> Result<std::size_t> {
             // The good row leaves last_error out. The limit of 10 is above the two rows, so it
             // cannot be what brings the count to 1.
             auto l = s.list_outbox("queued", 10);
             if (!l) return fail(l.error());
             return l->size();
         }},
        {"group member with NULL admin flag",
         "INSERT INTO group_members(group_id,public_key,joined_at) VALUES('g','good',1);"
         "INSERT INTO group_members(group_id,public_key,is_admin,joined_at) VALUES('g','bad',NULL,1);",
         [](Storage& s) -> Result<std::size_t> {
             // A NULL flag drops the row here, unlike is_deleted on messages, where
             // LenientTextsAndFlags expects NULL to read as false.
             auto l = s.list_group_members("g");
             if (!l) return fail(l.error());
             return l->size();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one database, so rows of the previous case would otherwise be counted
        // too. Messages are deleted before the chats they point to.
        sql(raw(), "DELETE FROM messages; DELETE FROM chats; DELETE FROM contacts; DELETE FROM contact_requests;"
                   "DELETE FROM outbox; DELETE FROM group_members;");
        sql(raw(), c.setup);
        auto n = c.count(db());
        ASSERT_TRUE(n) << n.error();
        // One means that both halves hold: 2 would mean the bad row got through, 0 that it took
        // the good row down with it.
        EXPECT_EQ(*n, 1u);
    }
}

// Here the damage sits in optional texts or in flags with an accepted reading, so the row stays in
// the list and only the field comes back absent or as a plain true or false.
TEST_F(RowsTest, LenientTextsAndFlags) {
    // A chat's group name is read from settings, under group_name_ followed by the group id, so
    // damage there must not cost the chat its place. The messages refer to chat 1, which relies on
    // starting with no chats.
    sql(raw(),
        "INSERT INTO contacts(public_key,nickname,is_favorite,verified,added_at,avatar_data,local_folder) "
        "VALUES('pk','N',2,-1,1,X'0102',CAST(X'FF' AS TEXT));"
        "INSERT INTO chats(chat_type,group_id,created_at) VALUES('group','g1',1);"
        "INSERT INTO settings VALUES('group_name_g1', X'00');"
        "INSERT INTO chats(chat_type,group_id,created_at) VALUES('group','g2',2);"
        "INSERT INTO settings VALUES('group_name_g2', CAST(X'FE' AS TEXT));"
        "INSERT INTO messages(chat_id,sender_key,content,timestamp,plaintext) VALUES(1,'s','c',1,X'00');"
        "INSERT INTO messages(chat_id,sender_key,content,timestamp,is_deleted) VALUES(1,'s','c',2,NULL);");

    auto contacts = db().list_contacts();
    ASSERT_TRUE(contacts) << contacts.error();
    ASSERT_EQ(contacts->size(), 1u);
    EXPECT_TRUE((*contacts)[0].is_favorite);  // 2 reads as true
    EXPECT_TRUE((*contacts)[0].verified);     // so does -1
    EXPECT_FALSE((*contacts)[0].avatar_data);
    EXPECT_FALSE((*contacts)[0].local_folder);

    auto chats = db().list_chats();
    ASSERT_TRUE(chats) << chats.error();
    ASSERT_EQ(chats->size(), 2u);
    EXPECT_FALSE((*chats)[0].group_name);
    EXPECT_FALSE((*chats)[1].group_name);

    auto messages = db().list_messages(1, 10, std::nullopt);
    ASSERT_TRUE(messages) << messages.error();
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_FALSE((*messages)[0].plaintext);
    EXPECT_FALSE((*messages)[1].is_deleted);  // NULL reads as not deleted
    const auto json = to_json((*messages)[0]);
    // Asserted first because operator[] on a const JSON object must not be given a missing key. A
    // text dropped while reading thus ends as an explicit null in the JSON.
    ASSERT_TRUE(json.contains("plaintext"));
    EXPECT_TRUE(json["plaintext"].is_null());
}

// A list can skip a bad row, but a read of one row has to say what happened: the damaged message 1
// is an error, whereas id 99, which does not exist, is a success holding nullopt. The ids 1 and 2
// follow insertion order.
TEST_F(RowsTest, SingleRowReadsOfUnreadableRows) {
    sql(raw(),
        "INSERT INTO chats(chat_type,peer_key,created_at) VALUES('direct','p',1);"
        "INSERT INTO messages(chat_id,sender_key,content,timestamp,status) VALUES(1,'s','c',1,NULL);"
        "INSERT INTO settings VALUES('blob', X'00');"
        "INSERT INTO chats(chat_type,peer_key,created_at) VALUES('direct',X'01',1);");
    auto message = db().get_message(1);
    EXPECT_FALSE(message);
    EXPECT_EQ(db().get_message(99).value(), std::nullopt);

    // A stored value that is not text still means the setting exists.
    EXPECT_EQ(db().get_setting("blob").value(), std::optional<std::string>(""));
    EXPECT_FALSE(db().chat_peer_key(2));
}

// An engine error in the middle of a walk is reported, never turned into a shorter list.
TEST_F(RowsTest, StepErrorIsAnErrorNotAShortList) {
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(db().upsert_contact(DbContact{0, "pk" + std::to_string(i), "n" + std::to_string(i), std::nullopt,
                                                  "online", std::nullopt, std::nullopt, std::nullopt, false, false, 1,
                                                  false, std::nullopt, std::nullopt}));
        ASSERT_TRUE(db().add_group_member("g", "pk" + std::to_string(i), "n", false));
    }
    auto chat = db().get_or_create_direct_chat("pk1");
    ASSERT_TRUE(chat);
    for (int i = 0; i < 60; ++i) {
        DbMessage m;
        m.chat_id = *chat;
        m.sender_key = "pk1";
        m.content = "c";
        m.content_type = "text";
        m.timestamp = i;
        m.status = "sent";
        ASSERT_TRUE(db().insert_message(m, "c", "text number " + std::to_string(i)));
    }

    struct Case {
        const char* name;
        std::function<Status(Storage&)> run;  // success when the list came back
    };
    // Calling map with an empty lambda throws away the list and keeps the error, which lets
    // results of different types share the Status signature. SQLite itself takes a negative LIMIT
    // as no limit.
    const Case cases[] = {
        {"list_contacts", [](Storage& s) { return s.list_contacts().map([](auto&&) {}); }},
        {"list_group_members", [](Storage& s) { return s.list_group_members("g").map([](auto&&) {}); }},
        {"list_messages", [&](Storage& s) { return s.list_messages(*chat, -1, std::nullopt).map([](auto&&) {}); }},
        {"search_plaintext", [](Storage& s) { return s.search_plaintext("text", -1).map([](auto&&) {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A clean run first proves that the query works, so the later failure can be put down to
        // the interruption.
        ASSERT_TRUE(c.run(db()));
        // Interrupt the statement after some virtual-machine steps, part way through the rows.
        int calls = 0;
        // SQLite calls the handler about every 5 virtual-machine instructions and stops the
        // statement once it returns nonzero. That happens on call 21, after roughly 105
        // instructions. The counter travels through the void pointer because a lambda used as a C
        // callback cannot capture.
        sqlite3_progress_handler(
            raw(), 5, [](void* n) -> int { return ++*static_cast<int*>(n) > 20 ? 1 : 0; }, &calls);
        auto r = c.run(db());
        // Removed before the assertions, since a failing ASSERT leaves the test while the handler
        // would still point at the local calls. Left in place, it would also interrupt the next
        // case's clean run.
        sqlite3_progress_handler(raw(), 0, nullptr, nullptr);
        ASSERT_FALSE(r);
        // This is SQLite's own text for SQLITE_INTERRUPT, so the error comes from the engine and
        // not from an unreadable row.
        EXPECT_EQ(r.error(), "interrupted");
    }
}

}  // namespace
}  // namespace tarnik::test
