// Each row record's one column list: the SELECT list and INSERT it gives, the table columns it
// names, the reader that fills every member from its column and the JSON keys, all in the
// list's order.
#include <tuple>

#include "storage/record_columns.h"
#include "storage/statement.h"
#include "support/storage_fixture.h"

namespace tarnik::test {
namespace {

using namespace storage_detail;
using RecordColumnsTest = StorageTest;

// Every member set, every optional present, no two values of a record alike.
const auto kFull = std::make_tuple(
    DbChat{7, "group", "peer", "grp", 11, "last", 12, 3, "Друзья"},
    DbContact{1, "pk", "nick", "alias", "online", "busy today", 5, "notes", true, true, 9, true, "avatar", "folder"},
    DbMessage{2, 3, "sender", "content", "text", 4, "sent", 5, 6, true, "plain"},
    OutboxItem{1, "direct", "target", 2, "payload", "text", "queued", 3, 4, "timeout", 5, 6},
    GroupMember{"g", "pk", "nick", true, 7}, SearchResult{1, 2, "s", "plain", 3, "text", "direct", "peer", "grp"},
    ContactRequest{1, "pk", "nick", "incoming", "pending", 2}, MessageReaction{1, 2, "s", "👍", 3});

// Default values: empty texts, zeros, false flags and every optional absent.
const auto kEmpty = std::make_tuple(DbChat{}, DbContact{}, DbMessage{}, OutboxItem{}, GroupMember{}, SearchResult{},
                                    ContactRequest{}, MessageReaction{});

template <class F>
void for_each_record(const std::tuple<DbChat, DbContact, DbMessage, OutboxItem, GroupMember, SearchResult,
                                      ContactRequest, MessageReaction>& records,
                     F&& f) {
    std::apply([&](const auto&... r) { (f(r), ...); }, records);
}

template <class R>
std::vector<std::string> column_names() {
    std::vector<std::string> names;
    for_each_column<R>([&](const auto& c) { names.emplace_back(c.name); });
    return names;
}

TEST(RecordColumns, SelectListsAndInserts) {
    EXPECT_EQ(select_list<DbChat>(),
              "c.id,c.chat_type,c.peer_key,c.group_id,c.created_at,c.last_message,c.last_message_time,"
              "c.unread_count,CASE WHEN c.group_id IS NULL THEN NULL ELSE "
              "(SELECT s.value FROM settings s WHERE s.key = 'group_name_' || c.group_id) END");
    EXPECT_EQ(select_list<DbContact>(),
              "id,public_key,nickname,local_alias,status,status_text,last_seen,notes,is_blocked,is_favorite,"
              "added_at,verified,avatar_data,local_folder");
    EXPECT_EQ(select_list<DbMessage>(),
              "id,chat_id,sender_key,content,content_type,timestamp,status,reply_to,edited_at,"
              "COALESCE(is_deleted,0),plaintext");
    EXPECT_EQ(select_list<OutboxItem>(),
              "id,kind,target,msg_id,payload,content_type,status,attempts,next_retry_at,last_error,created_at,"
              "updated_at");
    EXPECT_EQ(select_list<GroupMember>(), "group_id,public_key,nickname,is_admin,joined_at");
    EXPECT_EQ(select_list<SearchResult>(),
              "m.id,m.chat_id,m.sender_key,m.plaintext,m.timestamp,m.content_type,c.chat_type,c.peer_key,c.group_id");
    EXPECT_EQ(select_list<ContactRequest>(), "id,public_key,nickname,direction,status,created_at");
    EXPECT_EQ(select_list<MessageReaction>(), "r.id,r.message_id,r.sender_key,r.emoji,r.created_at");

    EXPECT_EQ(select_from<DbChat>(), "SELECT " + select_list<DbChat>() + " FROM chats c ");
    EXPECT_EQ(select_from<DbContact>(), "SELECT " + select_list<DbContact>() + " FROM contacts ");
    EXPECT_EQ(select_from<SearchResult>(), "SELECT " + select_list<SearchResult>() + " FROM messages m ");

    EXPECT_EQ(insert_into<DbMessage>(),
              "INSERT INTO messages(chat_id,sender_key,content,content_type,timestamp,status,reply_to,plaintext) "
              "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
    EXPECT_EQ(insert_into<DbContact>(),
              "INSERT INTO contacts(public_key,nickname,local_alias,status,status_text,last_seen,notes,is_blocked,"
              "is_favorite,added_at,verified) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)");
}

// The JSON keys are the column names, in list order, whatever the values.
TEST(RecordColumns, JsonKeysAreTheColumnNames) {
    auto check = [](const auto& record) {
        using R = std::remove_cvref_t<decltype(record)>;
        SCOPED_TRACE(RecordColumns<R>::table);
        EXPECT_EQ(keys_of(to_json(record)), column_names<R>());
    };
    for_each_record(kFull, check);
    for_each_record(kEmpty, check);
}

// A row holding a record's values in list order reads back as the same record, every member
// filled from its own column; the JSON carries each value under its column's name.
TEST_F(RecordColumnsTest, EveryMemberReadsBackFromItsColumn) {
    auto check = [&](const auto& record) {
        using R = std::remove_cvref_t<decltype(record)>;
        SCOPED_TRACE(RecordColumns<R>::table);
        std::string sql = "SELECT ";
        int n = 0;
        for_each_column<R>([&](const auto&) {
            ++n;
            sql += (n > 1 ? ",?" : "?") + std::to_string(n);
        });
        auto stmt = Statement::prepare(raw(), sql);
        ASSERT_TRUE(stmt) << stmt.error();
        int index = 0;
        const auto json = to_json(record);
        for_each_column<R>([&](const auto& c) {
            const auto& value = record.*(c.member);
            EXPECT_TRUE(stmt->bind(++index, value));
            nlohmann::ordered_json expected;
            if constexpr (requires { value.has_value(); }) {
                if (value) expected = *value;
            } else {
                expected = value;
            }
            EXPECT_EQ(json.at(std::string(c.name)), expected) << c.name;
        });
        auto has_row = stmt->step();
        ASSERT_TRUE(has_row && *has_row);
        Row row(stmt->get());
        R out{};
        read_fields(row, out);
        EXPECT_TRUE(row.ok());
        EXPECT_TRUE(out == record) << to_json(out).dump() << "\n  instead of\n" << json.dump();
    };
    for_each_record(kFull, check);
    for_each_record(kEmpty, check);
}

// Every plain column of a list is a column of that name in the schema, and each SELECT gives
// exactly as many columns as its record has members in the list.
TEST_F(RecordColumnsTest, ListsMatchTheSchema) {
    auto check = [&](const auto& record, const char* joins) {
        using R = std::remove_cvref_t<decltype(record)>;
        SCOPED_TRACE(RecordColumns<R>::table);
        auto stmt = Statement::prepare(raw(), select_from<R>() + joins);
        ASSERT_TRUE(stmt) << stmt.error();
        const auto names = column_names<R>();
        ASSERT_EQ(sqlite3_column_count(stmt->get()), static_cast<int>(names.size()));
        int i = 0;
        for_each_column<R>([&](const auto& c) {
            if (c.expr.empty()) {
                EXPECT_EQ(sqlite3_column_name(stmt->get(), i), c.name);
            }
            ++i;
        });
    };
    check(DbChat{}, "");
    check(DbContact{}, "");
    check(DbMessage{}, "");
    check(OutboxItem{}, "");
    check(GroupMember{}, "");
    check(SearchResult{}, "JOIN chats c ON c.id = m.chat_id");
    check(ContactRequest{}, "");
    check(MessageReaction{}, "");
}

// Through the storage calls: what a record's INSERT writes comes back unchanged.
TEST_F(RecordColumnsTest, WrittenRowsReadBackWhole) {
    DbContact contact = std::get<DbContact>(kFull);
    contact.is_blocked = false;  // blocked contacts are not listed
    ASSERT_TRUE(db().upsert_contact(contact));
    ASSERT_TRUE(db().update_contact_folder(contact.public_key, contact.local_folder));
    sql(raw(), "UPDATE contacts SET avatar_data='avatar'");
    auto contacts = db().list_contacts();
    ASSERT_TRUE(contacts) << contacts.error();
    ASSERT_EQ(contacts->size(), 1u);
    contact.id = (*contacts)[0].id;
    EXPECT_TRUE((*contacts)[0] == contact) << to_json((*contacts)[0]).dump();

    auto chat = db().get_or_create_direct_chat("peer");
    ASSERT_TRUE(chat);
    DbMessage first = std::get<DbMessage>(kFull);
    first.chat_id = *chat;
    first.reply_to = std::nullopt;
    auto first_id = db().insert_message(first, "preview", "search text");
    ASSERT_TRUE(first_id) << first_id.error();
    DbMessage reply = first;
    reply.reply_to = *first_id;
    reply.timestamp = first.timestamp + 1;
    auto reply_id = db().insert_message(reply, "preview", "reply text");
    ASSERT_TRUE(reply_id) << reply_id.error();
    auto stored = db().get_message(*reply_id);
    ASSERT_TRUE(stored && *stored) << (stored ? "absent" : stored.error());
    // The INSERT leaves out the id, the edit time and the deletion mark; the search text is
    // the one given beside the record.
    reply.id = *reply_id;
    reply.edited_at = std::nullopt;
    reply.is_deleted = false;
    reply.plaintext = "reply text";
    EXPECT_TRUE(**stored == reply) << to_json(**stored).dump();
}

}  // namespace
}  // namespace tarnik::test
