// Outgoing messages together with their outbox items, and the edits and deletions that must
// keep the search text and the queue in step with the message rows.
#include "storage/statement.h"
#include "storage/storage.h"

namespace tarnik {

using namespace storage_detail;

namespace {

constexpr const char* kOutboxColumns =
    "SELECT id,kind,target,msg_id,payload,content_type,status,attempts,next_retry_at,last_error,"
    "created_at,updated_at FROM outbox ";

}  // namespace

Result<OutgoingIds> Storage::insert_outgoing_message(const DbMessage& m, const std::string& preview,
                                                     const std::string& plaintext,
                                                     const std::vector<OutboxDraft>& items, std::int64_t now) {
    OutgoingIds ids;
    auto stored = atomically(db_, [&]() -> Status {
        if (auto r = exec(db_,
                          "INSERT INTO messages(chat_id,sender_key,content,content_type,timestamp,status,reply_to,"
                          "plaintext) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
                          m.chat_id, m.sender_key, m.content, m.content_type, m.timestamp, m.status, m.reply_to,
                          plaintext);
            !r)
            return r;
        ids.message_id = sqlite3_last_insert_rowid(db_);
        if (auto r = exec(db_, "UPDATE chats SET last_message=?1, last_message_time=?2 WHERE id=?3", preview,
                          m.timestamp, m.chat_id);
            !r)
            return r;
        for (const auto& item : items) {
            if (auto r = exec(db_,
                              "INSERT INTO outbox(kind,target,msg_id,payload,content_type,status,attempts,"
                              "next_retry_at,created_at,updated_at) VALUES(?1,?2,?3,?4,?5,'queued',0,?6,?6,?6)",
                              item.kind, item.target, ids.message_id, item.payload, item.content_type, now);
                !r)
                return r;
            ids.outbox_ids.push_back(sqlite3_last_insert_rowid(db_));
        }
        return {};
    });
    if (!stored) return fail(stored.error());
    return ids;
}

Result<std::optional<OutboxItem>> Storage::get_outbox_item(std::int64_t id) {
    return query_one<OutboxItem>(db_, std::string(kOutboxColumns) + "WHERE id=?1", id);
}

Status Storage::edit_message_text(std::int64_t id, const std::string& text, std::int64_t now) {
    return exec(db_, "UPDATE messages SET content=?1, plaintext=?1, edited_at=?2 WHERE id=?3", text, now, id);
}

Status Storage::erase_message_text(std::int64_t id) {
    return exec(db_, "UPDATE messages SET is_deleted=1, content='', plaintext=NULL WHERE id=?1", id);
}

Status Storage::delete_chat_and_outbox(std::int64_t chat_id) {
    return atomically(db_, [&] { return delete_chat_rows(db_, chat_id, /*with_outbox=*/true); });
}

Status Storage::delete_group_and_outbox(const std::string& group_id) {
    return atomically(db_, [&]() -> Status {
        auto chat = find_group_chat_id(group_id);
        if (!chat) return fail(chat.error());
        return delete_group_rows(db_, group_id, *chat, /*with_outbox=*/true);
    });
}

Result<std::vector<std::string>> Storage::blocked_contact_keys() {
    return query_list<std::string>(db_, "SELECT public_key FROM contacts WHERE is_blocked=1");
}

}  // namespace tarnik
