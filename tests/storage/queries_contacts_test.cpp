// Settings, contacts, contact requests and the outbox.
#include "common/time.h"
#include "support/storage_fixture.h"

namespace tarnik::test {
namespace {

using StoredSettingsTest = StorageTest;
using ContactsTest = StorageTest;
using RequestsTest = StorageTest;
using OutboxTest = StorageTest;

// The fixed added_at of 1000 lets a test tell a first insert from a later upsert that brings
// another time. Fields not set here keep the defaults of DbContact.
DbContact contact(const std::string& key, const std::string& nickname, const std::string& status = "offline") {
    DbContact c;
    c.public_key = key;
    c.nickname = nickname;
    c.status = status;
    c.added_at = 1000;
    return c;
}

// Keeps the order of the list, so a comparison checks sorting and filtering at once.
std::vector<std::string> keys(const std::vector<DbContact>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.public_key);
    return out;
}

TEST_F(StoredSettingsTest, AbsentEmptyAndReplaced) {
    // A key that was not stored and a key stored with an empty text must stay distinct: the first
    // gives no value, the second an empty string.
    EXPECT_EQ(db().get_setting("never").value(), std::nullopt);
    ASSERT_TRUE(db().set_setting("empty", ""));
    EXPECT_EQ(db().get_setting("empty").value(), std::optional<std::string>(""));

    ASSERT_TRUE(db().set_setting("theme", "light"));
    ASSERT_TRUE(db().set_setting("theme", "dark"));
    EXPECT_EQ(db().get_setting("theme").value(), std::optional<std::string>("dark"));
    // Counting the rows shows that the second write replaced the first, not merely that the newer
    // row happens to be read.
    EXPECT_EQ(sql_int(raw(), "SELECT COUNT(*) FROM settings WHERE key='theme'"), 1);

    // Keys and values are data, never SQL.
    const std::string odd = "k'); DROP TABLE settings; --";
    // The odd text serves as both key and value, so the quote has to survive in either place, and
    // reading it back proves that the table is still there.
    ASSERT_TRUE(db().set_setting(odd, odd));
    EXPECT_EQ(db().get_setting(odd).value(), std::optional<std::string>(odd));
}

TEST_F(ContactsTest, UpsertKeepsTheUsersOwnAnnotations) {
    DbContact first = contact("pk", "Old");
    first.local_alias = "Mum";
    first.notes = "birthday in May";
    first.is_favorite = true;
    first.status_text = "hi";
    first.last_seen = 5;
    ASSERT_TRUE(db().upsert_contact(first));
    ASSERT_TRUE(db().update_contact_folder("pk", "family"));
    // The avatar is written with raw SQL because an upsert does not store it, as the value
    // "ignored" in the second record shows.
    sql(raw(), "UPDATE contacts SET avatar_data='AVATAR'");

    // Differs from the first record in every field checked below except the key, so each
    // expectation tells which side won. Nickname, status, status text, last seen and the verified
    // mark come from the new record; the rest stays as stored.
    DbContact second = contact("pk", "New", "online");
    second.id = 999;
    second.local_alias = "Someone else";
    // An absent value acts in two ways here: absent notes leave the stored notes alone, while an
    // absent status text clears the stored one.
    second.notes = std::nullopt;
    second.is_favorite = false;
    second.is_blocked = true;
    second.added_at = 2000;
    second.verified = true;
    second.status_text = std::nullopt;
    second.last_seen = 9;
    second.avatar_data = "ignored";
    second.local_folder = "ignored";
    ASSERT_TRUE(db().upsert_contact(second));

    auto list = db().list_contacts();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    const DbContact& c = (*list)[0];
    EXPECT_NE(c.id, 999);
    EXPECT_EQ(c.nickname, "New");
    EXPECT_EQ(c.status, "online");
    EXPECT_EQ(c.status_text, std::nullopt);
    EXPECT_EQ(c.last_seen, std::optional<std::int64_t>(9));
    EXPECT_TRUE(c.verified);
    EXPECT_EQ(c.local_alias, std::optional<std::string>("Mum"));
    EXPECT_EQ(c.notes, std::optional<std::string>("birthday in May"));
    EXPECT_TRUE(c.is_favorite);
    // The second record asks for a block, but an upsert of a known contact does not change that
    // flag. Blocking goes through update_contact_details.
    EXPECT_FALSE(c.is_blocked);
    EXPECT_EQ(c.added_at, 1000);
    EXPECT_EQ(c.avatar_data, std::optional<std::string>("AVATAR"));
    EXPECT_EQ(c.local_folder, std::optional<std::string>("family"));
}

TEST_F(ContactsTest, ListOrderedByPresenceThenNameIgnoringCase) {
    // The names make both sort keys visible. "alice" must come before "Bea", although plain byte
    // order puts capitals first, and "Zed", who is busy, must come after "zoe", who is away,
    // because presence counts before the name.
    const DbContact all[] = {
        contact("other-b", "bob", "invisible"), contact("busy", "Zed", "busy"),
        contact("away-z", "zoe", "away"),       contact("online-b", "Bea", "online"),
        contact("away-a", "Adam", "away"),      contact("online-a", "alice", "online"),
        contact("offline", "Carl", "offline"),  contact("blocked", "Aaron", "online"),
        contact("null-blocked", "Abe", "online"),
    };
    for (const auto& c : all) ASSERT_TRUE(db().upsert_contact(c));
    // "Aaron" and "Abe" are online and would head the list by name, so a missing filter would show
    // at once.
    ASSERT_TRUE(db().update_contact_details("blocked", std::nullopt, std::nullopt, false, true));
    // The list leaves out a contact whose blocked flag is NULL, whereas the authorization test
    // below expects NULL to count as not blocked. A change to one query should not be carried over
    // to the other unthinkingly.
    sql(raw(), "UPDATE contacts SET is_blocked=NULL WHERE public_key='null-blocked'");

    auto list = db().list_contacts();
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(keys(*list), (std::vector<std::string>{"online-a", "online-b", "away-a", "away-z", "busy", "other-b",
                                                     "offline"}));
}

TEST_F(ContactsTest, Authorization) {
    ASSERT_TRUE(db().upsert_contact(contact("friend", "F")));
    ASSERT_TRUE(db().upsert_contact(contact("blocked", "B")));
    ASSERT_TRUE(db().update_contact_details("blocked", std::nullopt, std::nullopt, false, true));
    ASSERT_TRUE(db().upsert_contact(contact("null", "N")));
    sql(raw(), "UPDATE contacts SET is_blocked=NULL WHERE public_key='null'");

    // Being authorized needs a stored contact that is not blocked. A stranger gives false through
    // a successful call, so callers can tell a refusal from a database error.
    const std::pair<const char*, bool> cases[] = {
        {"friend", true}, {"blocked", false}, {"null", true}, {"stranger", false}};
    for (const auto& [key, expected] : cases) {
        auto r = db().is_contact_authorized(key);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, expected) << key;
    }
}

TEST_F(ContactsTest, DetailsAndFolderClearWhenAbsent) {
    ASSERT_TRUE(db().upsert_contact(contact("pk", "P")));
    ASSERT_TRUE(db().update_contact_details("pk", "alias", "notes", true, false));
    ASSERT_TRUE(db().update_contact_folder("pk", "work"));
    auto list = db().list_contacts();
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0].local_alias, std::optional<std::string>("alias"));
    EXPECT_EQ((*list)[0].local_folder, std::optional<std::string>("work"));
    EXPECT_TRUE((*list)[0].is_favorite);

    // Absent arguments are written as NULL and do not mean "leave as it is". A caller that wants
    // to change one detail has to pass the others again.
    ASSERT_TRUE(db().update_contact_details("pk", std::nullopt, std::nullopt, false, false));
    ASSERT_TRUE(db().update_contact_folder("pk", std::nullopt));
    list = db().list_contacts();
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0].local_alias, std::nullopt);
    EXPECT_EQ((*list)[0].notes, std::nullopt);
    // An absent folder still has its key in the JSON, with null as the value.
    EXPECT_TRUE(to_json((*list)[0])["local_folder"].is_null());

    // Changing or removing an unknown contact is no error.
    EXPECT_TRUE(db().update_contact_folder("nobody", "x"));
    EXPECT_TRUE(db().remove_contact("nobody"));
    ASSERT_TRUE(db().remove_contact("pk"));
    EXPECT_TRUE(db().list_contacts().value().empty());
}

TEST_F(RequestsTest, AddIsIdempotentPerKeyAndDirection) {
    auto first = db().add_contact_request("pk", "Ann", "incoming");
    ASSERT_TRUE(first) << first.error();
    // While the first request is pending, the same key and direction lead back to its id, and the
    // newer nickname is dropped.
    auto again = db().add_contact_request("pk", "Renamed", "incoming");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(sql_texts(raw(), "SELECT nickname FROM contact_requests"), std::vector<std::string>{"Ann"});

    auto outgoing = db().add_contact_request("pk", "", "outgoing");
    ASSERT_TRUE(outgoing);
    EXPECT_NE(*outgoing, *first);

    // The status is set by key alone, so the incoming and the outgoing request both change, and
    // DISTINCT leaves a single value.
    ASSERT_TRUE(db().set_request_status("pk", "accepted"));
    EXPECT_EQ(sql_texts(raw(), "SELECT DISTINCT status FROM contact_requests"),
              std::vector<std::string>{"accepted"});

    // An accepted request no longer stands in the way of a new one. The table then holds three
    // rows: the two accepted ones and this fresh incoming request.
    auto renewed = db().add_contact_request("pk", "Ann", "incoming");
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *first);
    EXPECT_EQ(sql_int(raw(), "SELECT COUNT(*) FROM contact_requests"), 3);
}

TEST_F(RequestsTest, PendingListHoldsIncomingPendingNewestFirst) {
    // Raw SQL fixes the creation times. The two rows that must be left out, at 40 and 50, are the
    // newest, so dropping either the direction or the status filter would put a wrong key first.
    sql(raw(),
        "INSERT INTO contact_requests(public_key,nickname,direction,status,created_at) VALUES"
        "('old','','incoming','pending',10),('new','','incoming','pending',30),"
        "('mid','','incoming','pending',20),('out','','outgoing','pending',40),"
        "('done','','incoming','rejected',50);");
    auto list = db().list_pending_requests();
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> order;
    for (const auto& r : *list) order.push_back(r.public_key);
    EXPECT_EQ(order, (std::vector<std::string>{"new", "mid", "old"}));
}

TEST_F(OutboxTest, EnqueueStampsOneTime) {
    // Taken before the calls as a lower bound. An exact time cannot be expected, since the clock
    // may move on to the next second in between.
    const auto before = unix_now();
    auto a = db().enqueue_outbox("direct", "pkA", 7, "{\"x\":1}", "text");
    auto b = db().enqueue_outbox("group", "g1", 8, "payload", "sticker");
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b);
    auto queued = db().list_outbox("queued", 10);
    ASSERT_TRUE(queued) << queued.error();
    ASSERT_EQ(queued->size(), 2u);
    for (const auto& item : *queued) {
        EXPECT_EQ(item.status, "queued");
        EXPECT_EQ(item.attempts, 0);
        // All three times of an item must be equal, which also means that a new item is due at
        // once.
        EXPECT_EQ(item.next_retry_at, item.created_at);
        EXPECT_EQ(item.updated_at, item.created_at);
        EXPECT_GE(item.created_at, before);
        EXPECT_EQ(item.last_error, std::nullopt);
    }
}

TEST_F(OutboxTest, DueItemsRespectTimeStatusOrderAndLimit) {
    // 30 items due at 100..129, 5 not yet due, 3 already sent.
    for (int i = 0; i < 38; ++i) ASSERT_TRUE(db().enqueue_outbox("direct", "pk", i, "p", "text"));
    // Ids 1 to 30 get falling times, 129 for id 1 down to 100 for id 30, so sorting by id would
    // fail the order check. Ids 36 to 38 get 50, the earliest time of all, and only their sent
    // status keeps them out.
    sql(raw(),
        "UPDATE outbox SET next_retry_at = 129 - (id - 1) WHERE id <= 30;"
        "UPDATE outbox SET next_retry_at = 500 WHERE id BETWEEN 31 AND 35;"
        "UPDATE outbox SET next_retry_at = 50 WHERE id > 35;");
    // The time comes first and the id second; both are integers, so swapped arguments would
    // compile.
    for (std::int64_t id = 36; id <= 38; ++id) ASSERT_TRUE(db().mark_outbox_sent(60, id));

    struct Case {
        std::int64_t now, limit;
        std::size_t count;
        std::int64_t first_due;
    };
    // The due time is inclusive: at 109 the items at 100 to 109 make 10. At 200 the limit of 25
    // cuts the 30 due items and must keep the earliest. At 600 the five items at 500 join in, and
    // -1 lifts the limit, giving 35.
    const Case cases[] = {{200, 25, 25, 100}, {200, 100, 30, 100}, {109, 25, 10, 100},
                          {99, 25, 0, 0},     {600, -1, 35, 100},  {600, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "now " << c.now << " limit " << c.limit);
        auto due = db().list_due_outbox(c.now, c.limit);
        ASSERT_TRUE(due) << due.error();
        ASSERT_EQ(due->size(), c.count);
        std::int64_t last = 0;
        for (const auto& item : *due) {
            EXPECT_EQ(item.status, "queued");
            EXPECT_LE(item.next_retry_at, c.now);
            EXPECT_GE(item.next_retry_at, last);
            last = item.next_retry_at;
        }
        // An empty result has no front element to look at, so first_due is not used in the cases
        // that expect no rows.
        if (c.count) {
            EXPECT_EQ(due->front().next_retry_at, c.first_due);
        }
    }
}

TEST_F(OutboxTest, SentRescheduledAndDeleted) {
    auto a = db().enqueue_outbox("direct", "pk", 1, "p", "text").value();
    auto b = db().enqueue_outbox("direct", "pk", 2, "p", "text").value();
    // Shares message 2 with b but has another kind, which matters for the deletion by message at
    // the end.
    auto c = db().enqueue_outbox("file", "pk", 2, "p", "file").value();

    ASSERT_TRUE(db().mark_outbox_sent(5000, a));
    // The arguments are the attempt count, the next retry time, the error, the update time and the
    // id. The count is stored as given, 3 here, and not added to the old one. The item stays
    // "queued".
    ASSERT_TRUE(db().reschedule_outbox(3, 7000, "timeout", 6000, b));
    auto sent = db().list_outbox("sent", 10).value();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, a);
    EXPECT_EQ(sent[0].updated_at, 5000);

    auto queued = db().list_outbox("queued", 10).value();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].id, c);  // most recently updated first: c was stamped with the real time
    EXPECT_EQ(queued[1].id, b);
    EXPECT_EQ(queued[1].attempts, 3);
    EXPECT_EQ(queued[1].next_retry_at, 7000);
    EXPECT_EQ(queued[1].updated_at, 6000);
    EXPECT_EQ(queued[1].last_error, std::optional<std::string>("timeout"));
    ASSERT_EQ(db().list_outbox("queued", 1).value().size(), 1u);
    EXPECT_EQ(db().list_outbox("queued", 1).value()[0].id, c);

    // An absent error clears the earlier "timeout" instead of keeping it. The item is still at
    // index 1, since 6500 is far older than the real time stamped on c.
    ASSERT_TRUE(db().reschedule_outbox(4, 8000, std::nullopt, 6500, b));
    EXPECT_EQ(db().list_outbox("queued", 10).value()[1].last_error, std::nullopt);

    // Removes every outbox item of that message whatever its kind, so b and c both go. The sent
    // item a belongs to message 1 and was not in the queued list anyway.
    ASSERT_TRUE(db().delete_outbox_for_message(2));
    EXPECT_TRUE(db().list_outbox("queued", 10).value().empty());
    EXPECT_TRUE(db().delete_outbox_for_message(12345));
    // Marking an unknown item as sent is no error, just as deleting for an unknown message is
    // none.
    EXPECT_TRUE(db().mark_outbox_sent(1, 12345));
}

}  // namespace
}  // namespace tarnik::test
