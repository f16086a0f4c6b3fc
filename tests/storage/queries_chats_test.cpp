// Chats, messages, reactions, group members and search.
#include "support/storage_fixture.h"

namespace tarnik::test {
namespace {

// Gives the chat tests their shared helpers. The tests write through db() and check the outcome
// both through its queries and through SQL on raw(), so a wrong answer and a wrong row each show
// up. Most rows are told apart by the timestamp that add_message gives them, or by the id it
// returns.
class ChatsTest : public StorageTest {
protected:
    // The timestamp also builds the texts: ts 200 stores content "content 200" and preview
    // "preview 200", so a test can recognise the row later. The search text is a separate argument
    // and is not copied into m.plaintext.
    std::int64_t add_message(std::int64_t chat, std::int64_t ts, const std::string& plaintext = "",
                             std::optional<std::int64_t> reply_to = std::nullopt, const std::string& status = "sent") {
        DbMessage m;
        m.chat_id = chat;
        m.sender_key = "pkA";
        m.content = "content " + std::to_string(ts);
        m.content_type = "text";
        m.timestamp = ts;
        m.status = status;
        m.reply_to = reply_to;
        auto id = db().insert_message(m, "preview " + std::to_string(ts), plaintext);
        // The macro evaluates the streamed error() only when the expectation fails, so it is not
        // called on a successful result. A failed insert is recorded, the test goes on, and the
        // caller receives -1 as the id.
        EXPECT_TRUE(id) << id.error();
        return id.value_or(-1);
    }
    std::int64_t direct(const std::string& peer) { return db().get_or_create_direct_chat(peer).value(); }
    // The argument is pasted in after FROM, so a caller may add a condition, as in "chats WHERE
    // chat_type='direct'". It suits only the literal texts written in these tests.
    std::int64_t count(const std::string& table) { return sql_int(raw(), "SELECT COUNT(*) FROM " + table); }
};

// Keeps the order of the page, so comparing the result checks the order as well as the rows.
std::vector<std::int64_t> timestamps(const std::vector<DbMessage>& page) {
    std::vector<std::int64_t> out;
    for (const auto& m : page) out.push_back(m.timestamp);
    return out;
}

TEST_F(ChatsTest, DirectAndGroupChatsAreCreatedOnce) {
    const auto a = direct("pkBob");
    EXPECT_EQ(direct("pkBob"), a);
    EXPECT_NE(direct("pkCarol"), a);
    EXPECT_EQ(count("chats WHERE chat_type='direct'"), 2);

    auto g = db().ensure_group_chat("g-1", "First name");
    ASSERT_TRUE(g) << g.error();
    // The same group id must lead back to the same row, yet the newer name wins: the list below
    // shows "Second name".
    auto g2 = db().ensure_group_chat("g-1", "Second name");
    ASSERT_TRUE(g2) << g2.error();
    EXPECT_EQ(*g, *g2);
    EXPECT_EQ(count("chats WHERE group_id='g-1'"), 1);
    // The result carries two levels: value() takes the outcome of the call, and the optional
    // inside says whether a chat was found. An unknown group is therefore an empty optional, not
    // an error.
    EXPECT_EQ(db().find_group_chat_id("g-1").value(), std::optional<std::int64_t>(*g));
    EXPECT_EQ(db().find_group_chat_id("g-2").value(), std::nullopt);

    auto chats = db().list_chats().value();
    ASSERT_EQ(chats.size(), 3u);
    // Chats are picked out by id rather than by position, because these three were created in
    // quick succession and their order is not what is tested here.
    for (const auto& c : chats) {
        if (c.id == *g) {
            EXPECT_EQ(c.group_name, std::optional<std::string>("Second name"));
        } else {
            EXPECT_EQ(c.group_name, std::nullopt);
        }
    }

    EXPECT_EQ(db().chat_peer_key(a).value(), std::optional<std::string>("pkBob"));
    // A group chat and an unknown chat id give the same answer, a successful call with no peer
    // key.
    EXPECT_EQ(db().chat_peer_key(*g).value(), std::nullopt);
    EXPECT_EQ(db().chat_peer_key(4242).value(), std::nullopt);
}

TEST_F(ChatsTest, ListOrderedByLatestActivity) {
    // Raw SQL lets the test choose created_at. The rows go into an empty table and get ids 1, 2
    // and 3, which is why the message below can name chat 1.
    sql(raw(),
        "INSERT INTO chats(chat_type,peer_key,created_at) VALUES('direct','old-but-active',10),"
        "('direct','new-and-empty',100),('direct','oldest',5);");
    add_message(1, 200);
    auto chats = db().list_chats().value();
    ASSERT_EQ(chats.size(), 3u);
    // A chat sorts by its last message, or by its creation time if it has none. The message at 200
    // lifts the chat created at 10 above the empty one created at 100; by creation time alone it
    // would come second.
    EXPECT_EQ(chats[0].peer_key, std::optional<std::string>("old-but-active"));
    EXPECT_EQ(chats[0].last_message, std::optional<std::string>("preview 200"));
    EXPECT_EQ(chats[0].last_message_time, std::optional<std::int64_t>(200));
    EXPECT_EQ(chats[1].peer_key, std::optional<std::string>("new-and-empty"));
    EXPECT_EQ(chats[2].peer_key, std::optional<std::string>("oldest"));
}

TEST_F(ChatsTest, UnreadCountsAndMarkRead) {
    EXPECT_EQ(db().total_unread().value(), 0u);
    const auto a = direct("a"), b = direct("b");
    add_message(a, 1, "", std::nullopt, "sent");
    add_message(a, 2, "", std::nullopt, "delivered");
    add_message(b, 3, "", std::nullopt, "delivered");
    // The counter moves only through increment_unread here: chat a holds two messages but is
    // raised three times, and with one for b the total is 4, not 3.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db().increment_unread(a));
    ASSERT_TRUE(db().increment_unread(b));
    EXPECT_EQ(db().total_unread().value(), 4u);

    // Marking a as read takes its 3 off the total and leaves b's 1. Both of a's messages become
    // "read", whether they were "sent" or "delivered" before, and b's message keeps its status.
    ASSERT_TRUE(db().mark_chat_read(a));
    EXPECT_EQ(db().total_unread().value(), 1u);
    EXPECT_EQ(sql_texts(raw(), "SELECT status FROM messages WHERE chat_id=" + std::to_string(a)),
              (std::vector<std::string>{"read", "read"}));
    EXPECT_EQ(sql_texts(raw(), "SELECT status FROM messages WHERE chat_id=" + std::to_string(b)),
              std::vector<std::string>{"delivered"});

    // The total is held within the range of an unsigned 32-bit number. Both chats get the value,
    // so the sums are -20, which must give 0, and 6000000000, which must give 4294967295 and not a
    // wrapped number.
    sql(raw(), "UPDATE chats SET unread_count=-10");
    EXPECT_EQ(db().total_unread().value(), 0u);
    sql(raw(), "UPDATE chats SET unread_count=3000000000");
    EXPECT_EQ(db().total_unread().value(), 4294967295u);
}

TEST_F(ChatsTest, MessagePagesRunOldestToNewest) {
    const auto chat = direct("p");
    const auto other = direct("q");
    for (std::int64_t ts : {1, 2, 3, 3, 4}) add_message(chat, ts);
    // Shares the timestamp 2 with a row of the tested chat, so a query that forgot the chat filter
    // would return one row too many.
    add_message(other, 2);

    struct Case {
        std::int64_t limit;
        std::optional<std::int64_t> before;
        std::vector<std::int64_t> expected;
    };
    // The limit counts from the newest row, but the page is returned oldest first: limit 2 over 1,
    // 2, 3, 3, 4 gives 3, 4 and not 1, 2. Zero gives an empty page and a negative limit means no
    // limit, with or without a before time.
    const Case cases[] = {
        {2, std::nullopt, {3, 4}},
        {10, std::nullopt, {1, 2, 3, 3, 4}},
        {10, 3, {1, 2}},  // the before time is exclusive
        {1, 3, {2}},
        {10, 1, {}},
        {0, std::nullopt, {}},
        {-1, std::nullopt, {1, 2, 3, 3, 4}},
        {-5, 4, {1, 2, 3, 3}},
    };
    for (const auto& c : cases) {
        // The -99 only marks an absent before time in the failure text; the query itself receives
        // the optional.
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " before " << c.before.value_or(-99));
        auto page = db().list_messages(chat, c.limit, c.before);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(timestamps(*page), c.expected);
    }
    EXPECT_TRUE(db().list_messages(4242, 10, std::nullopt).value().empty());
}

// Paging back through a burst of one second: each page starts at the row before the oldest
// one loaded, so every row shows exactly once whatever the page size.
TEST_F(ChatsTest, MessagePagesCrossARunOfOneSecond) {
    const auto chat = direct("p");
    const auto other = direct("q");
    std::vector<std::int64_t> all;
    // The returned ids are kept in insertion order, which is also the expected reading order: the
    // five rows at 7 tie on time and are ordered by id.
    for (std::int64_t ts : {5, 7, 7, 7, 7, 7, 9}) all.push_back(add_message(chat, ts));
    add_message(other, 7);

    for (std::int64_t limit : {1, 2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        auto page = db().list_messages(chat, limit, std::nullopt).value();
        std::vector<std::int64_t> seen;
        // The guard stops the loop if the cursor fails to move. Seven rows at limit 1 need seven
        // rounds, so 20 leaves room, and a stuck cursor ends in a failed comparison instead of a
        // hang.
        for (int guard = 0; !page.empty() && guard < 20; ++guard) {
            std::vector<std::int64_t> ids;
            for (const auto& m : page) ids.push_back(m.id);
            // Pages come newest first while the rows inside a page run oldest first, so each page
            // goes in front of what was already seen.
            seen.insert(seen.begin(), ids.begin(), ids.end());
            // The cursor is the time and id of the oldest row loaded. With limit 2 the pages hold
            // 7,9 then 7,7 then 7,7 then 5. Passing the time alone would jump from the first page
            // straight to 5 and lose four rows.
            page = db().list_messages(chat, limit, page.front().timestamp, page.front().id).value();
        }
        EXPECT_EQ(seen, all);
    }
    // The id only breaks ties: rows of an earlier second come whatever their id.
    const auto late_stored = add_message(chat, 6);
    auto page = db().list_messages(chat, 10, 7, all[2]).value();
    std::vector<std::int64_t> ids;
    for (const auto& m : page) ids.push_back(m.id);
    // The cursor is the second row at 7. Before it come the row at 5, the row at 6 although its id
    // is the highest of all, and the first row at 7, which has the same time and a lower id.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{all[0], late_stored, all[1]}));
    // Without a time the id is no cursor.
    EXPECT_EQ(db().list_messages(chat, 10, std::nullopt, all[1]).value().size(), all.size() + 1);
}

TEST_F(ChatsTest, InsertFailsOnUnknownChatOrReply) {
    // Built by hand because add_message would record the expected failure as a test failure.
    DbMessage m;
    m.chat_id = 777;
    m.sender_key = "s";
    m.content = "c";
    m.content_type = "text";
    m.status = "sent";
    auto bad_chat = db().insert_message(m, "p", "t");
    ASSERT_FALSE(bad_chat);
    // The text is SQLite's own message, so this also shows that foreign keys are enforced on the
    // connection.
    EXPECT_EQ(bad_chat.error(), "FOREIGN KEY constraint failed");

    // The chat is valid now, which leaves the unknown reply target as the reason for the second
    // failure.
    m.chat_id = direct("p");
    m.reply_to = 999;
    EXPECT_FALSE(db().insert_message(m, "p", "t"));
    EXPECT_EQ(count("messages"), 0);
}

TEST_F(ChatsTest, EditDeleteAndSearchTogether) {
    const auto chat = direct("p");
    const auto id = add_message(chat, 10, "original words");
    const auto sys = db().insert_system_message(chat, "Bob joined");
    ASSERT_TRUE(sys) << sys.error();

    // An edit changes the content and stamps edited_at but leaves the search text alone. A search
    // therefore still finds "original" and does not find "edited".
    ASSERT_TRUE(db().update_message_content(id, "edited words"));
    auto m = db().get_message(id).value();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->content, "edited words");
    EXPECT_TRUE(m->edited_at);
    EXPECT_EQ(m->plaintext, std::optional<std::string>("original words"));
    EXPECT_EQ(db().search_plaintext("original", 10).value().size(), 1u);
    EXPECT_TRUE(db().search_plaintext("edited", 10).value().empty());

    // A system message gets its sender, type and status from the call itself. It becomes the
    // chat's preview like other messages, but a search for its words finds nothing.
    auto s = db().get_message(*sys).value();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sender_key, "system");
    EXPECT_EQ(s->content_type, "system");
    EXPECT_EQ(s->status, "delivered");
    EXPECT_EQ(db().list_chats().value()[0].last_message, std::optional<std::string>("Bob joined"));
    EXPECT_TRUE(db().search_plaintext("Bob", 10).value().empty());

    // The row stays in the page, so its place in the chat is kept, while its content is emptied
    // and its search text no longer matches. It is page[0] because its time of 10 is older than
    // that of the system message.
    ASSERT_TRUE(db().soft_delete_message(id));
    auto page = db().list_messages(chat, 10, std::nullopt).value();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_TRUE(page[0].is_deleted);
    EXPECT_EQ(page[0].content, "");
    EXPECT_TRUE(db().search_plaintext("original", 10).value().empty());

    EXPECT_TRUE(db().set_message_status(*sys, "failed"));
    EXPECT_EQ(db().get_message(*sys).value()->status, "failed");
    // A status change that matches no message still counts as success, so callers cannot use the
    // result to learn whether the message exists.
    EXPECT_TRUE(db().set_message_status(4242, "sent"));
}

TEST_F(ChatsTest, SearchMatchesQueryTextLiterally) {
    const auto chat = direct("p");
    const auto group = db().ensure_group_chat("g", "G").value();
    // Several texts come in pairs that only a literal match can separate: as LIKE wildcards, "a_b"
    // would also match "axb" and "100%" would also match "100 percent". The backslash pair does
    // the same for an escape character.
    const char* texts[] = {"100%",   "100 percent", "a_b",       "axb",       "back\\slash",
                           "backXslash", "Привет мир", "привет", "HELLO world", "it's"};
    std::int64_t ts = 0;
    for (const char* t : texts) {
        ++ts;
        // Odd timestamps go to the direct chat and even ones to the group. "axb" is the fourth
        // text, so it lands in the group, and the checks at the end rely on that.
        add_message(ts % 2 ? chat : group, ts, t);
    }

    struct Case {
        std::string query;
        std::vector<std::string> expected;  // newest first
    };
    // Texts were stored with rising timestamps, so the expected lists run backwards through the
    // array. An empty query matches all ten texts, and the limit of -1 passed below means no
    // limit.
    const Case cases[] = {
        {"100%", {"100%"}},
        {"%", {"100%"}},
        {"_", {"a_b"}},
        {"a_b", {"a_b"}},
        {"\\", {"back\\slash"}},
        {"k\\s", {"back\\slash"}},
        {"hello", {"HELLO world"}},  // ASCII letters ignore case
        {"Привет", {"Привет мир"}},  // other letters do not
        {"'", {"it's"}},
        {"", {"it's", "HELLO world", "привет", "Привет мир", "backXslash", "back\\slash", "axb", "a_b",
              "100 percent", "100%"}},
        {"nothing like it", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto hits = db().search_plaintext(c.query, -1);
        ASSERT_TRUE(hits) << hits.error();
        std::vector<std::string> found;
        for (const auto& h : *hits) found.push_back(h.plaintext);
        EXPECT_EQ(found, c.expected);
    }

    auto limited = db().search_plaintext("", 3).value();
    EXPECT_EQ(limited.size(), 3u);
    EXPECT_TRUE(db().search_plaintext("", 0).value().empty());
    auto group_hit = db().search_plaintext("axb", 1).value();
    ASSERT_EQ(group_hit.size(), 1u);
    EXPECT_EQ(group_hit[0].chat_type, "group");
    EXPECT_EQ(group_hit[0].group_id, std::optional<std::string>("g"));
    EXPECT_EQ(group_hit[0].peer_key, std::nullopt);
}

TEST_F(ChatsTest, ReactionsAreUniquePerTriple) {
    const auto chat = direct("p");
    const auto other = direct("q");
    const auto m1 = add_message(chat, 1), m2 = add_message(chat, 2), m3 = add_message(other, 3);
    // Of the five calls one repeats an earlier message, sender and emoji; it succeeds without
    // adding a row. Two reactions on m1 and one on m2 make the 3 expected for this chat, as m3
    // belongs to the other one.
    ASSERT_TRUE(db().add_reaction(m1, "pkA", "👍"));
    ASSERT_TRUE(db().add_reaction(m1, "pkA", "👍"));
    ASSERT_TRUE(db().add_reaction(m1, "pkB", "👍"));
    ASSERT_TRUE(db().add_reaction(m2, "pkA", "❤"));
    ASSERT_TRUE(db().add_reaction(m3, "pkA", "❤"));
    EXPECT_EQ(db().list_chat_reactions(chat).value().size(), 3u);

    ASSERT_TRUE(db().remove_reaction(m1, "pkB", "👍"));
    // Removing a reaction that is already gone succeeds too, so a repeated removal does no harm.
    ASSERT_TRUE(db().remove_reaction(m1, "pkB", "👍"));
    auto left = db().list_chat_reactions(chat).value();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(db().list_chat_reactions(other).value().size(), 1u);
}

TEST_F(ChatsTest, GroupMembersKeepTheirFirstEntry) {
    ASSERT_TRUE(db().add_group_member("g", "pkA", "Ann", true));
    // The second add for the same group and key succeeds but changes nothing: the nickname stays
    // "Ann" and the admin flag stays set. The key is unique within a group only, so pkA can also
    // join "h".
    ASSERT_TRUE(db().add_group_member("g", "pkA", "Other", false));
    ASSERT_TRUE(db().add_group_member("g", "pkB", "", false));
    ASSERT_TRUE(db().add_group_member("h", "pkA", "Ann", false));
    auto members = db().list_group_members("g").value();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].nickname, "Ann");
    EXPECT_TRUE(members[0].is_admin);
    ASSERT_TRUE(db().remove_group_member("g", "pkA"));
    EXPECT_EQ(db().list_group_members("g").value().size(), 1u);
    EXPECT_EQ(db().list_group_members("h").value().size(), 1u);
}

TEST_F(ChatsTest, DeleteChatRecordsRemovesEverythingOfThatChatOnly) {
    const auto chat = direct("p"), other = direct("q");
    const auto m1 = add_message(chat, 1);
    // A reply inside the same chat must not block the deletion, even though one doomed row refers
    // to another.
    add_message(chat, 2, "", m1);
    const auto o1 = add_message(other, 3);
    ASSERT_TRUE(db().add_reaction(m1, "pkA", "👍"));
    ASSERT_TRUE(db().add_reaction(o1, "pkA", "👍"));
    ASSERT_TRUE(db().enqueue_outbox("direct", "p", m1, "x", "text"));

    ASSERT_TRUE(db().delete_chat_records(chat));
    EXPECT_EQ(count("messages"), 1);
    EXPECT_EQ(count("message_reactions"), 1);
    EXPECT_EQ(count("chats"), 1);
    EXPECT_EQ(count("outbox"), 1);  // queued deliveries are the outbox's own business
    EXPECT_TRUE(db().delete_chat_records(4242));
    // SQLite reports 1 here when no transaction is open, so the deletion has finished its own,
    // also for an unknown chat id.
    EXPECT_EQ(sqlite3_get_autocommit(raw()), 1);
}

// A message of another chat that answers one of the chat's messages blocks the deletion;
// then nothing of the chat may be gone, reactions included.
TEST_F(ChatsTest, BlockedDeletionChangesNothing) {
    const auto chat = direct("p"), other = direct("q");
    const auto m1 = add_message(chat, 1);
    // This reply lives in a chat that stays, so its reference to m1 makes the foreign key refuse
    // the deletion. The reply to gm further down does the same for the group.
    add_message(other, 2, "", m1);
    ASSERT_TRUE(db().add_reaction(m1, "pkA", "👍"));
    ASSERT_TRUE(db().ensure_group_chat("g", "Group"));
    const auto group_chat = db().find_group_chat_id("g").value().value();
    const auto gm = add_message(group_chat, 3);
    add_message(other, 4, "", gm);
    ASSERT_TRUE(db().add_reaction(gm, "pkA", "🙂"));
    ASSERT_TRUE(db().add_group_member("g", "pkA", "Ann", false));

    struct Case {
        const char* name;
        std::function<Status()> run;
    };
    // Both cases run on the same database. The first must leave it untouched, or the second would
    // not find the same 2 reactions, 4 messages and 3 chats.
    const Case cases[] = {
        {"delete_chat_records", [&] { return db().delete_chat_records(chat); }},
        {"delete_group_records", [&] { return db().delete_group_records("g"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
        EXPECT_EQ(count("message_reactions"), 2);
        EXPECT_EQ(count("messages"), 4);
        EXPECT_EQ(count("chats"), 3);
        EXPECT_EQ(count("group_members"), 1);
        EXPECT_EQ(db().get_setting("group_name_g").value(), std::optional<std::string>("Group"));
        EXPECT_EQ(sqlite3_get_autocommit(raw()), 1);  // no transaction left open
    }
}

TEST_F(ChatsTest, DeleteGroupRecords) {
    ASSERT_TRUE(db().ensure_group_chat("g", "Group"));
    const auto gc = db().find_group_chat_id("g").value().value();
    const auto gm = add_message(gc, 1);
    ASSERT_TRUE(db().add_reaction(gm, "pkA", "👍"));
    ASSERT_TRUE(db().add_group_member("g", "pkA", "Ann", true));
    ASSERT_TRUE(db().add_group_member("other", "pkA", "Ann", true));
    // Sets up a group known only by its name setting and a member. The name is stored under
    // "group_name_" followed by the group id, so it has to be removed apart from the chat row.
    ASSERT_TRUE(db().set_setting("group_name_nochat", "Lonely"));
    ASSERT_TRUE(db().add_group_member("nochat", "pkB", "Ben", false));

    ASSERT_TRUE(db().delete_group_records("g"));
    EXPECT_EQ(count("chats"), 0);
    EXPECT_EQ(count("messages"), 0);
    EXPECT_EQ(count("message_reactions"), 0);
    EXPECT_EQ(db().get_setting("group_name_g").value(), std::nullopt);
    // The same key is a member of both groups, so removing members by key instead of by group
    // would show here.
    EXPECT_EQ(db().list_group_members("other").value().size(), 1u);

    // A group without a chat row still loses its members and its name.
    ASSERT_TRUE(db().delete_group_records("nochat"));
    EXPECT_TRUE(db().list_group_members("nochat").value().empty());
    EXPECT_EQ(db().get_setting("group_name_nochat").value(), std::nullopt);
}

}  // namespace
}  // namespace tarnik::test
