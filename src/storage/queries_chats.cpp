// Chats, messages, reactions, group members and search.
#include <algorithm>
#include <limits>

#include "common/time.h"
#include "storage/statement.h"
#include "storage/storage.h"

namespace tarnik {

using namespace storage_detail;

namespace {

// Each Storage call here becomes one or a few SQLite statements on db_, with values bound to
// numbered placeholders and rows read back through the records' column lists. The storage_detail
// helpers take the bare connection and leave grouping to the caller, which is why the multi-table
// deletes run them inside atomically. A group is spread over chats, group_members and a settings
// row keyed by this prefix plus the group id. The DbChat column list spells the same prefix out in
// its SQL, so both must change together. A chats row also caches its latest message, refreshed by
// each message insert.
constexpr const char* kGroupNamePrefix = "group_name_";
// Returned by ensure_group_chat when the group's row still cannot be found after the insert step.
constexpr const char* kErrNoGroupChat = "Query returned no rows";

}  // namespace

namespace storage_detail {

// Stops at the first failing statement and undoes nothing itself, so a caller needing all or
// nothing must wrap it. With with_outbox false the queue is left as it is.
Status delete_chat_rows(sqlite3* db, std::int64_t chat_id, bool with_outbox) {
    // Queued items of a chat's messages go with the chat: left behind, they would deliver
    // messages that no longer exist anywhere on this device.
    if (with_outbox) {
        if (auto r = exec(db, "DELETE FROM outbox WHERE msg_id IN (SELECT id FROM messages WHERE chat_id=?1)", chat_id);
            !r)
            return r;
    }
    // Reactions are tied to a chat only through their message, so this must run while the message
    // rows still exist; after the next statement the subquery would find nothing.
    if (auto r = exec(db, "DELETE FROM message_reactions WHERE message_id IN (SELECT id FROM messages WHERE chat_id=?1)",
                      chat_id);
        !r)
        return r;
    TARNIK_TRY(exec(db, "DELETE FROM messages WHERE chat_id=?1", chat_id));
    return exec(db, "DELETE FROM chats WHERE id=?1", chat_id);
}

// Without a chat id the chat part is skipped, and the members and the stored name are still
// removed.
Status delete_group_rows(sqlite3* db, const std::string& group_id, std::optional<std::int64_t> chat_id,
                         bool with_outbox) {
    if (chat_id) {
        TARNIK_TRY(delete_chat_rows(db, *chat_id, with_outbox));
    }
    TARNIK_TRY(exec(db, "DELETE FROM group_members WHERE group_id=?1", group_id));
    // For group id "g1" this removes the settings key "group_name_g1".
    return exec(db, "DELETE FROM settings WHERE key=?1", std::string(kGroupNamePrefix) + group_id);
}

}  // namespace storage_detail

// ---- chats ----

Result<std::vector<DbChat>> Storage::list_chats() {
    // A chat without messages sorts by its creation time: one created at 700 and still empty comes
    // before one whose last message is from 500.
    return query_list<DbChat>(db_, select_from<DbChat>() + "ORDER BY COALESCE(c.last_message_time, c.created_at) DESC");
}

// Looks for the peer's direct chat first, so repeated calls give the same id and a known chat
// keeps its creation time and unread count.
Result<std::int64_t> Storage::get_or_create_direct_chat(const std::string& peer_key) {
    const std::int64_t now = unix_now();
    TARNIK_TRY_ASSIGN(
        auto existing,
        query_one<std::int64_t>(db_, "SELECT id FROM chats WHERE chat_type='direct' AND peer_key=?1", peer_key));
    if (existing) return *existing;
    TARNIK_TRY(exec(db_, "INSERT INTO chats(chat_type,peer_key,created_at,unread_count) VALUES('direct',?1,?2,0)",
                    peer_key, now));
    // SQLite keeps this value per connection, so it must be read before anything else is inserted
    // through db_.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

// Can be called again for a known group: the chat row stays as it is, while the stored name is
// overwritten each time.
Result<std::int64_t> Storage::ensure_group_chat(const std::string& group_id, const std::string& name) {
    const std::int64_t now = unix_now();
    TARNIK_TRY_ASSIGN(auto existing, find_group_chat_id(group_id));
    if (!existing) {
        // OR IGNORE turns a constraint conflict into no insert and no error. The last inserted
        // rowid could then belong to an earlier row, which is why the id is looked up again below.
        TARNIK_TRY(exec(db_, "INSERT OR IGNORE INTO chats(chat_type, group_id, created_at) VALUES('group', ?1, ?2)",
                        group_id, now));
    }
    TARNIK_TRY(exec(db_, "INSERT OR REPLACE INTO settings(key, value) VALUES(?1, ?2)",
                    std::string(kGroupNamePrefix) + group_id, name));
    TARNIK_TRY_ASSIGN(auto id, find_group_chat_id(group_id));
    if (!id) return fail(kErrNoGroupChat);
    return *id;
}

// No such group gives an empty optional inside a successful result; only a failed query gives an
// error.
Result<std::optional<std::int64_t>> Storage::find_group_chat_id(const std::string& group_id) {
    return query_one<std::int64_t>(db_, "SELECT id FROM chats WHERE chat_type='group' AND group_id=?1", group_id);
}

// The row is an optional within an optional: the outer one is empty when the chat does not exist,
// the inner one when its peer_key is NULL. Callers get an empty optional in both cases.
Result<std::optional<std::string>> Storage::chat_peer_key(std::int64_t chat_id) {
    TARNIK_TRY_ASSIGN(auto row,
                      query_one<std::optional<std::string>>(db_, "SELECT peer_key FROM chats WHERE id=?1", chat_id));
    if (!row) return std::optional<std::string>{};
    return std::move(*row);
}

// The addition happens inside the UPDATE, so the caller needs no earlier read of the count. A
// negative value lowers it.
Status Storage::increment_unread(std::int64_t chat_id, std::int64_t by) {
    return exec(db_, "UPDATE chats SET unread_count=unread_count+?2 WHERE id=?1", chat_id, by);
}

// The messages are updated first, so the counter is cleared only once that has succeeded. Rows
// already marked read are filtered out and not rewritten.
Status Storage::mark_chat_read(std::int64_t chat_id) {
    TARNIK_TRY(exec(db_, "UPDATE messages SET status='read' WHERE chat_id=?1 AND status!='read'", chat_id));
    return exec(db_, "UPDATE chats SET unread_count=0 WHERE id=?1", chat_id);
}

Result<std::uint32_t> Storage::total_unread() {
    TARNIK_TRY_ASSIGN(auto sum, query_one<std::int64_t>(db_, "SELECT COALESCE(SUM(unread_count), 0) FROM chats"));
    const std::int64_t value = sum.value_or(0);
    // A negative sum is reported as zero; cast directly, -1 would turn into 4294967295.
    if (value <= 0) return 0u;
    // The cap is applied in 64 bits, before narrowing: 4294967296 becomes 4294967295 instead of
    // wrapping to 0.
    return static_cast<std::uint32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// Outbox rows of the chat's messages stay in place; delete_chat_and_outbox removes those too.
Status Storage::delete_chat_records(std::int64_t chat_id) {
    return atomically(db_, [&] { return delete_chat_rows(db_, chat_id, /*with_outbox=*/false); });
}

Status Storage::delete_group_records(const std::string& group_id) {
    // A failed look-up (no chat row included) still lets the members and the name go.
    auto chat = find_group_chat_id(group_id);
    const std::optional<std::int64_t> chat_id = chat ? *chat : std::nullopt;
    return atomically(db_, [&] { return delete_group_rows(db_, group_id, chat_id, /*with_outbox=*/false); });
}

// ---- messages ----

namespace storage_detail {

// Works on a copy whose plaintext is replaced by the argument, so whatever m.plaintext holds is
// ignored. The id, edited_at and is_deleted of m are not stored either, as those columns are not
// marked written.
Result<std::int64_t> insert_message_row(sqlite3* db, const DbMessage& m, const std::string& preview,
                                        std::optional<std::string> plaintext) {
    DbMessage row = m;
    row.plaintext = std::move(plaintext);
    TARNIK_TRY(insert_record(db, row));
    const std::int64_t id = sqlite3_last_insert_rowid(db);
    // list_chats sorts by last_message_time, so this is the step that moves the chat within the
    // list.
    TARNIK_TRY(exec(db, "UPDATE chats SET last_message=?1, last_message_time=?2 WHERE id=?3", preview, m.timestamp,
                    m.chat_id));
    return id;
}

}  // namespace storage_detail

// The search text is always stored as a value here: an empty string stays an empty string and does
// not become NULL.
Result<std::int64_t> Storage::insert_message(const DbMessage& m, const std::string& preview,
                                             const std::string& plaintext) {
    return insert_message_row(db_, m, preview, plaintext);
}

Result<std::int64_t> Storage::insert_system_message(std::int64_t chat_id, const std::string& text) {
    // The text serves as both content and chat preview; fields not set below keep the defaults of
    // DbMessage.
    DbMessage m;
    m.chat_id = chat_id;
    m.sender_key = "system";
    m.content = text;
    m.content_type = "system";
    m.timestamp = unix_now();
    m.status = "delivered";
    // A system line has no search text.
    return insert_message_row(db_, m, text, std::nullopt);
}

// Messages of one second stand in the order they were stored (a peer's burst arrives within
// one second, in the order it was sent); the (timestamp, id) cursor follows that same order.
Result<std::vector<DbMessage>> Storage::list_messages(std::int64_t chat_id, std::int64_t limit,
                                                      std::optional<std::int64_t> before,
                                                      std::optional<std::int64_t> before_id) {
    static constexpr const char* kOrder = " ORDER BY timestamp DESC, id DESC";
    // Given rows (99,12), (100,5), (100,7) and (100,9), the cursor (100,7) yields (99,12) and
    // (100,5). With before=100 alone only (99,12) is left, as every row of that second is skipped.
    // A before_id without before is ignored and the newest page is returned.
    Result<std::vector<DbMessage>> page =
        before && before_id
            ? query_list<DbMessage>(db_,
                                    select_from<DbMessage>() + "WHERE chat_id=?1 AND (timestamp,id)<(?2,?3)" + kOrder +
                                        " LIMIT ?4",
                                    chat_id, *before, *before_id, limit)
        : before ? query_list<DbMessage>(
                       db_, select_from<DbMessage>() + "WHERE chat_id=?1 AND timestamp<?2" + kOrder + " LIMIT ?3",
                       chat_id, *before, limit)
                 : query_list<DbMessage>(db_, select_from<DbMessage>() + "WHERE chat_id=?1" + kOrder + " LIMIT ?2",
                                         chat_id, limit);
    // The query runs newest first so that LIMIT keeps the messages nearest the cursor; the page is
    // then turned round to read oldest first.
    if (page) std::reverse(page->begin(), page->end());
    return page;
}

// Deleted messages are returned too, with is_deleted set.
Result<std::optional<DbMessage>> Storage::get_message(std::int64_t id) {
    return query_one<DbMessage>(db_, select_from<DbMessage>() + "WHERE id=?1", id);
}

Status Storage::set_message_status(std::int64_t id, const std::string& status) {
    return exec(db_, "UPDATE messages SET status=?1 WHERE id=?2", status, id);
}

// Leaves plaintext, the column that search reads, unchanged; edit_message_text sets both.
Status Storage::update_message_content(std::int64_t id, const std::string& content) {
    const std::int64_t now = unix_now();
    return exec(db_, "UPDATE messages SET content=?1, edited_at=?2 WHERE id=?3", content, now, id);
}

// The row remains, so its id still resolves, and the flag alone keeps it out of search results.
// erase_message_text clears plaintext as well.
Status Storage::soft_delete_message(std::int64_t id) {
    return exec(db_, "UPDATE messages SET is_deleted=1, content='' WHERE id=?1", id);
}

// ---- reactions ----

Status Storage::add_reaction(std::int64_t message_id, const std::string& sender_key, const std::string& emoji) {
    const std::int64_t now = unix_now();
    // A reaction that conflicts with a uniqueness constraint is skipped without an error, and the
    // stored one keeps its time.
    return exec(db_,
                "INSERT OR IGNORE INTO message_reactions(message_id,sender_key,emoji,created_at) VALUES(?1,?2,?3,?4)",
                message_id, sender_key, emoji, now);
}

// All three values must match, so the sender's other emoji on the same message stay.
Status Storage::remove_reaction(std::int64_t message_id, const std::string& sender_key, const std::string& emoji) {
    return exec(db_, "DELETE FROM message_reactions WHERE message_id=?1 AND sender_key=?2 AND emoji=?3", message_id,
                sender_key, emoji);
}

Result<std::vector<MessageReaction>> Storage::list_chat_reactions(std::int64_t chat_id) {
    // The chat is known only through the message, hence the join; "r" is the alias that the column
    // list puts before each reaction column.
    return query_list<MessageReaction>(
        db_, select_from<MessageReaction>() + "JOIN messages m ON m.id=r.message_id WHERE m.chat_id=?1", chat_id);
}

// ---- group members ----

Status Storage::add_group_member(const std::string& group_id, const std::string& public_key,
                                 const std::string& nickname, bool is_admin) {
    const std::int64_t now = unix_now();
    // When a uniqueness constraint finds the member already present, the stored nickname, admin
    // flag and join time stay; this call does not update them.
    return exec(db_,
                "INSERT OR IGNORE INTO group_members(group_id, public_key, nickname, is_admin, joined_at) "
                "VALUES(?1, ?2, ?3, ?4, ?5)",
                group_id, public_key, nickname, is_admin, now);
}

Status Storage::remove_group_member(const std::string& group_id, const std::string& public_key) {
    return exec(db_, "DELETE FROM group_members WHERE group_id=?1 AND public_key=?2", group_id, public_key);
}

Result<std::vector<GroupMember>> Storage::list_group_members(const std::string& group_id) {
    return query_list<GroupMember>(db_, select_from<GroupMember>() + "WHERE group_id=?1", group_id);
}

// ---- search ----

namespace {

// LIKE pattern that matches the query text literally, anywhere in the value.
std::string like_contains_pattern(const std::string& query) {
    std::string out = "%";
    // Room for the worst case, where every character needs an escape, plus the two outer percent
    // signs.
    out.reserve(query.size() * 2 + 2);
    for (char ch : query) {
        // The backslash is escaped as well because the query names it as the ESCAPE character. The
        // text 50%_a becomes %50\%\_a%, and an empty text becomes %%, which matches any non-NULL
        // value.
        if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
        out += ch;
    }
    out += '%';
    return out;
}

}  // namespace

Result<std::vector<SearchResult>> Storage::search_plaintext(const std::string& query, std::int64_t limit) {
    // Rows whose plaintext is NULL, such as system lines, never match LIKE. The limit applies
    // inside the subquery, and IN carries no order over, so the outer query must sort again.
    // INDEXED BY makes the statement fail if idx_messages_search does not exist, so the index
    // cannot be dropped or renamed on its own.
    return query_list<SearchResult>(db_,
                                    select_from<SearchResult>() +
                                        "JOIN chats c ON c.id = m.chat_id "
                                        // The matches are found and ordered in the search index
                                        // alone; only the page of results reads the table.
                                        "WHERE m.id IN (SELECT id FROM messages INDEXED BY idx_messages_search "
                                        "WHERE plaintext LIKE ?1 ESCAPE '\\' AND COALESCE(is_deleted, 0) = 0 "
                                        "ORDER BY timestamp DESC LIMIT ?2) "
                                        "ORDER BY m.timestamp DESC",
                                    like_contains_pattern(query), limit);
}

}  // namespace tarnik
