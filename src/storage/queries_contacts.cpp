// Settings, contacts, contact requests and the outbox.
#include "common/time.h"
#include "storage/statement.h"
#include "storage/storage.h"

namespace tarnik {

using namespace storage_detail;

// ---- settings ----

Result<std::optional<std::string>> Storage::get_setting(const std::string& key) {
    // Stepped by hand to keep three outcomes apart: a failed query is an error, a missing key an
    // empty optional, and an unreadable value an empty string.
    TARNIK_TRY_ASSIGN(auto stmt, prepare_bound(db_, "SELECT value FROM settings WHERE key=?1", key));
    TARNIK_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<std::string>{};
    // A value that is not readable text still means the key is set.
    Row row(stmt.get());
    // The text is read before ok() is asked, since the check is about that read.
    std::string value = row.text();
    return std::optional<std::string>(row.ok() ? std::move(value) : std::string());
}

Status Storage::set_setting(const std::string& key, const std::string& value) {
    // A conflict on the key updates the existing row in place, so setting the same key twice
    // leaves one row with the later value.
    return exec(db_,
                "INSERT INTO settings(key,value) VALUES(?1,?2) "
                "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                key, value);
}

// ---- contacts ----

Result<std::vector<DbContact>> Storage::list_contacts() {
    // Blocked contacts are left out. The CASE ranks online, away and busy as 0, 1 and 2 and
    // everything else as 3, so a busy "Zoe" comes before an offline "adam". Within a rank, names
    // compare without regard to ASCII case.
    return query_list<DbContact>(db_, select_from<DbContact>() +
                                          "WHERE is_blocked=0 "
                                          "ORDER BY CASE status WHEN 'online' THEN 0 WHEN 'away' THEN 1 "
                                          "WHEN 'busy' THEN 2 ELSE 3 END, nickname COLLATE NOCASE");
}

// The verified flag is among the overwritten columns, so a caller passing false clears what
// mark_contact_verified has set. The avatar and the folder are not part of the INSERT and survive
// an update.
Status Storage::upsert_contact(const DbContact& c) {
    // A contact already known keeps its own alias, notes, flags and date.
    return insert_record(db_, c,
                         " ON CONFLICT(public_key) DO UPDATE SET nickname=excluded.nickname, status=excluded.status, "
                         "status_text=excluded.status_text, last_seen=excluded.last_seen, verified=excluded.verified");
}

// Removes just the contact row; chats and requests with the same key are not touched.
Status Storage::remove_contact(const std::string& public_key) {
    return exec(db_, "DELETE FROM contacts WHERE public_key=?1", public_key);
}

// An unknown key counts as not blocked, and so does a NULL flag.
Result<bool> Storage::is_contact_blocked(const std::string& public_key) {
    TARNIK_TRY_ASSIGN(
        auto count,
        query_one<std::int64_t>(db_, "SELECT COUNT(*) FROM contacts WHERE public_key=?1 AND COALESCE(is_blocked,0)<>0",
                                public_key));
    return count.value_or(0) > 0;
}

// Needs a contact row that is not blocked. This is not the opposite of is_contact_blocked: for an
// unknown key both return false.
Result<bool> Storage::is_contact_authorized(const std::string& public_key) {
    TARNIK_TRY_ASSIGN(
        auto count,
        query_one<std::int64_t>(db_, "SELECT COUNT(*) FROM contacts WHERE public_key=?1 AND COALESCE(is_blocked,0)=0",
                                public_key));
    return count.value_or(0) > 0;
}

// Replaces all four values at once, so the caller must pass the current ones for whatever should
// stay. An absent alias or note clears the stored one.
Status Storage::update_contact_details(const std::string& public_key, const std::optional<std::string>& local_alias,
                                       const std::optional<std::string>& notes, bool is_favorite, bool is_blocked) {
    return exec(db_,
                "UPDATE contacts SET local_alias=?1, notes=?2, is_favorite=?3, is_blocked=?4 WHERE public_key=?5",
                local_alias, notes, is_favorite, is_blocked, public_key);
}

// An absent folder takes the contact out of its folder.
Status Storage::update_contact_folder(const std::string& public_key, const std::optional<std::string>& folder) {
    return exec(db_, "UPDATE contacts SET local_folder=?1 WHERE public_key=?2", folder, public_key);
}

Status Storage::mark_contact_verified(const std::string& public_key) {
    return exec(db_, "UPDATE contacts SET verified=?1 WHERE public_key=?2", true, public_key);
}

// ---- contact requests ----

Result<std::vector<ContactRequest>> Storage::list_pending_requests() {
    // Requests this side has sent are filtered out by direction; the newest incoming one comes
    // first.
    return query_list<ContactRequest>(
        db_,
        select_from<ContactRequest>() + "WHERE status='pending' AND direction='incoming' ORDER BY created_at DESC");
}

// A pending request with the same key and direction is reused: its id is returned, and its
// nickname and date stay as first stored. Once that request has another status, the next call
// inserts a new row.
Result<std::int64_t> Storage::add_contact_request(const std::string& public_key, const std::string& nickname,
                                                  const std::string& direction) {
    const std::int64_t now = unix_now();
    TARNIK_TRY_ASSIGN(
        auto existing,
        query_one<std::int64_t>(
            db_, "SELECT id FROM contact_requests WHERE public_key=?1 AND direction=?2 AND status='pending'",
            public_key, direction));
    if (existing) return *existing;
    TARNIK_TRY(exec(db_,
                    "INSERT INTO contact_requests(public_key,nickname,direction,status,created_at) "
                    "VALUES(?1,?2,?3,'pending',?4)",
                    public_key, nickname, direction, now));
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

// Matches on the key alone, so every request of that key changes, in both directions and whatever
// its status was.
Status Storage::set_request_status(const std::string& public_key, const std::string& status) {
    return exec(db_, "UPDATE contact_requests SET status=?1 WHERE public_key=?2", status, public_key);
}

// Empty when nothing is pending in that direction, even if older requests with another status
// exist.
Result<std::optional<std::string>> Storage::pending_request_nickname(const std::string& public_key,
                                                                     const std::string& direction) {
    return query_one<std::string>(
        db_, "SELECT nickname FROM contact_requests WHERE public_key=?1 AND direction=?2 AND status='pending' LIMIT 1",
        public_key, direction);
}

// Blocked contacts count here too, unlike in is_contact_authorized.
Result<bool> Storage::has_contact(const std::string& public_key) {
    TARNIK_TRY_ASSIGN(auto count,
                      query_one<std::int64_t>(db_, "SELECT COUNT(*) FROM contacts WHERE public_key=?1", public_key));
    return count.value_or(0) > 0;
}

// ---- outbox ----

namespace storage_detail {

// The one time value fills next_retry_at, created_at and updated_at, so a row queued at 1000 is
// already due for a look-up at 1000. It opens no transaction, which lets insert_outgoing_message
// group it with the message insert.
Result<std::int64_t> insert_outbox_row(sqlite3* db, const std::string& kind, const std::string& target,
                                       std::int64_t msg_id, const std::string& payload, const std::string& content_type,
                                       std::int64_t now) {
    TARNIK_TRY(exec(db,
                    "INSERT INTO outbox(kind,target,msg_id,payload,content_type,status,attempts,"
                    "next_retry_at,created_at,updated_at) VALUES(?1,?2,?3,?4,?5,'queued',0,?6,?6,?6)",
                    kind, target, msg_id, payload, content_type, now));
    // Must directly follow the insert, as any later insert on this connection changes the value.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
}

}  // namespace storage_detail

// Queues an item for a message id the caller already has; insert_outgoing_message stores the
// message and its items together.
Result<std::int64_t> Storage::enqueue_outbox(const std::string& kind, const std::string& target, std::int64_t msg_id,
                                             const std::string& payload, const std::string& content_type) {
    return insert_outbox_row(db_, kind, target, msg_id, payload, content_type, unix_now());
}

// The most recently changed items come first, unlike the due list, which starts with the one
// waiting longest.
Result<std::vector<OutboxItem>> Storage::list_outbox(const std::string& status, std::int64_t limit) {
    return query_list<OutboxItem>(db_, select_from<OutboxItem>() + "WHERE status=?1 ORDER BY updated_at DESC LIMIT ?2",
                                  status, limit);
}

// Removes the message's items in any status, those already sent included.
Status Storage::delete_outbox_for_message(std::int64_t msg_id) {
    return exec(db_, "DELETE FROM outbox WHERE msg_id=?1", msg_id);
}

// Several rows for one target can come back together, and the kind is not checked;
// list_due_outbox_heads returns at most one per target and filters by kind.
Result<std::vector<OutboxItem>> Storage::list_due_outbox(std::int64_t now, std::int64_t limit) {
    return query_list<OutboxItem>(
        db_,
        select_from<OutboxItem>() + "WHERE status='queued' AND next_retry_at<=?1 ORDER BY next_retry_at ASC LIMIT ?2",
        now, limit);
}

// The row is kept, and its new status takes it out of the queries for queued items. The time comes
// before the id; both have the same type, so swapped arguments would still compile.
Status Storage::mark_outbox_sent(std::int64_t now, std::int64_t id) {
    return exec(db_, "UPDATE outbox SET status='sent', updated_at=?1 WHERE id=?2", now, id);
}

// The status is not touched, so a queued item stays queued. The attempts value is stored as given,
// not added, and an absent last_error clears the earlier one.
Status Storage::reschedule_outbox(std::int64_t attempts, std::int64_t next_retry_at,
                                  const std::optional<std::string>& last_error, std::int64_t now, std::int64_t id) {
    return exec(db_, "UPDATE outbox SET attempts=?1, next_retry_at=?2, last_error=?3, updated_at=?4 WHERE id=?5",
                attempts, next_retry_at, last_error, now, id);
}

}  // namespace tarnik
