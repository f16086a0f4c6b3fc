// Outgoing messages together with their outbox items, and the edits and deletions that must
// keep the search text and the queue in step with the message rows.
#include "storage/statement.h"
#include "storage/storage.h"

namespace tarnik {

using namespace storage_detail;

// Stores a message and its queue items inside one atomically call, so that neither is kept without
// the other. The queue is read per target in id order: next_outbox_for gives the first deliverable
// row, and list_due_outbox_heads gives such first rows for all targets once due. Edits and
// erasures change content and search text in one statement.
Result<OutgoingIds> Storage::insert_outgoing_message(const DbMessage& m, const std::string& preview,
                                                     const std::string& plaintext,
                                                     const std::vector<OutboxDraft>& items, std::int64_t now) {
    OutgoingIds ids;
    auto stored = atomically(db_, [&]() -> Status {
        // The message goes first because each outbox row needs its id.
        TARNIK_TRY_ASSIGN(ids.message_id, insert_message_row(db_, m, preview, plaintext));
        for (const auto& item : items) {
            TARNIK_TRY_ASSIGN(auto queued, insert_outbox_row(db_, item.kind, item.target, ids.message_id, item.payload,
                                                             item.content_type, now));
            // The ids keep the order of the given items.
            ids.outbox_ids.push_back(queued);
        }
        return {};
    });
    // A failure drops the ids collected so far, so callers never see ids of rows that were not
    // kept.
    if (!stored) return fail(stored.error());
    return ids;
}

Result<std::optional<OutboxItem>> Storage::get_outbox_item(std::int64_t id) {
    return query_one<OutboxItem>(db_, select_from<OutboxItem>() + "WHERE id=?1", id);
}

namespace {
// The kinds the delivery code hands to the server; any other row never goes out and must
// not hold a peer's later rows back.
constexpr const char* kDeliveredKinds = "kind IN ('direct','file','sticker','group')";
}  // namespace

// Ignores next_retry_at, so the returned row may not be due yet.
Result<std::optional<OutboxItem>> Storage::next_outbox_for(const std::string& target) {
    return query_one<OutboxItem>(db_,
                                 select_from<OutboxItem>() + "WHERE status='queued' AND target=?1 AND " +
                                     kDeliveredKinds + " ORDER BY id ASC LIMIT 1",
                                 target);
}

Result<std::vector<OutboxItem>> Storage::list_due_outbox_heads(std::int64_t now, std::int64_t limit) {
    // With rows 1 (retry at 500) and 2 (retry at 100) for one target, nothing is returned at 200:
    // row 1 is not due and row 2 is not first. The "h." works because the kinds text begins with
    // its column name.
    return query_list<OutboxItem>(
        db_,
        select_from<OutboxItem>() + "WHERE status='queued' AND " + kDeliveredKinds +
            " AND next_retry_at<=?1 AND id=(SELECT MIN(h.id) FROM outbox h WHERE h.status='queued' AND "
            "h.target=outbox.target AND h." +
            kDeliveredKinds + ") ORDER BY next_retry_at ASC, id ASC LIMIT ?2",
        now, limit);
}

Status Storage::edit_message_text(std::int64_t id, const std::string& text, std::int64_t now) {
    return exec(db_, "UPDATE messages SET content=?1, plaintext=?1, edited_at=?2 WHERE id=?3", text, now, id);
}

// A NULL plaintext can no longer match a search.
Status Storage::erase_message_text(std::int64_t id) {
    return exec(db_, "UPDATE messages SET is_deleted=1, content='', plaintext=NULL WHERE id=?1", id);
}

Status Storage::delete_chat_and_outbox(std::int64_t chat_id) {
    return atomically(db_, [&] { return delete_chat_rows(db_, chat_id, /*with_outbox=*/true); });
}

Status Storage::delete_group_and_outbox(const std::string& group_id) {
    return atomically(db_, [&]() -> Status {
        // A failed look-up ends the call before anything is deleted, whereas delete_group_records
        // carries on without the chat.
        TARNIK_TRY_ASSIGN(auto chat, find_group_chat_id(group_id));
        return delete_group_rows(db_, group_id, chat, /*with_outbox=*/true);
    });
}

Result<std::vector<std::string>> Storage::blocked_contact_keys() {
    return query_list<std::string>(db_, "SELECT public_key FROM contacts WHERE is_blocked=1");
}

}  // namespace tarnik
