// Row records: how a result row fills a record, and the JSON form the interface receives.
#include "storage/records.h"

#include "storage/statement.h"

namespace tarnik {
namespace {

using nlohmann::ordered_json;

template <class T>
ordered_json opt(const std::optional<T>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

}  // namespace

ordered_json to_json(const DbChat& c) {
    ordered_json j = ordered_json::object();
    j["id"] = c.id;
    j["chat_type"] = c.chat_type;
    j["peer_key"] = opt(c.peer_key);
    j["group_id"] = opt(c.group_id);
    j["created_at"] = c.created_at;
    j["last_message"] = opt(c.last_message);
    j["last_message_time"] = opt(c.last_message_time);
    j["unread_count"] = c.unread_count;
    j["group_name"] = opt(c.group_name);
    return j;
}

ordered_json to_json(const DbContact& c) {
    ordered_json j = ordered_json::object();
    j["id"] = c.id;
    j["public_key"] = c.public_key;
    j["nickname"] = c.nickname;
    j["local_alias"] = opt(c.local_alias);
    j["status"] = c.status;
    j["status_text"] = opt(c.status_text);
    j["last_seen"] = opt(c.last_seen);
    j["notes"] = opt(c.notes);
    j["is_blocked"] = c.is_blocked;
    j["is_favorite"] = c.is_favorite;
    j["added_at"] = c.added_at;
    j["verified"] = c.verified;
    j["avatar_data"] = opt(c.avatar_data);
    j["local_folder"] = opt(c.local_folder);
    return j;
}

ordered_json to_json(const DbMessage& m) {
    ordered_json j = ordered_json::object();
    j["id"] = m.id;
    j["chat_id"] = m.chat_id;
    j["sender_key"] = m.sender_key;
    j["content"] = m.content;
    j["content_type"] = m.content_type;
    j["timestamp"] = m.timestamp;
    j["status"] = m.status;
    j["reply_to"] = opt(m.reply_to);
    j["edited_at"] = opt(m.edited_at);
    j["is_deleted"] = m.is_deleted;
    j["plaintext"] = opt(m.plaintext);
    return j;
}

ordered_json to_json(const OutboxItem& o) {
    ordered_json j = ordered_json::object();
    j["id"] = o.id;
    j["kind"] = o.kind;
    j["target"] = o.target;
    j["msg_id"] = o.msg_id;
    j["payload"] = o.payload;
    j["content_type"] = o.content_type;
    j["status"] = o.status;
    j["attempts"] = o.attempts;
    j["next_retry_at"] = o.next_retry_at;
    j["last_error"] = opt(o.last_error);
    j["created_at"] = o.created_at;
    j["updated_at"] = o.updated_at;
    return j;
}

ordered_json to_json(const GroupMember& g) {
    ordered_json j = ordered_json::object();
    j["group_id"] = g.group_id;
    j["public_key"] = g.public_key;
    j["nickname"] = g.nickname;
    j["is_admin"] = g.is_admin;
    j["joined_at"] = g.joined_at;
    return j;
}

ordered_json to_json(const SearchResult& s) {
    ordered_json j = ordered_json::object();
    j["msg_id"] = s.msg_id;
    j["chat_id"] = s.chat_id;
    j["sender_key"] = s.sender_key;
    j["plaintext"] = s.plaintext;
    j["timestamp"] = s.timestamp;
    j["content_type"] = s.content_type;
    j["chat_type"] = s.chat_type;
    j["peer_key"] = opt(s.peer_key);
    j["group_id"] = opt(s.group_id);
    return j;
}

ordered_json to_json(const ContactRequest& r) {
    ordered_json j = ordered_json::object();
    j["id"] = r.id;
    j["public_key"] = r.public_key;
    j["nickname"] = r.nickname;
    j["direction"] = r.direction;
    j["status"] = r.status;
    j["created_at"] = r.created_at;
    return j;
}

ordered_json to_json(const MessageReaction& r) {
    ordered_json j = ordered_json::object();
    j["id"] = r.id;
    j["message_id"] = r.message_id;
    j["sender_key"] = r.sender_key;
    j["emoji"] = r.emoji;
    j["created_at"] = r.created_at;
    return j;
}

namespace storage_detail {

// Each query selects exactly its record's columns in field order, so these read left to right.

void read_fields(Row& row, DbChat& c) {
    c.id = row.integer();
    c.chat_type = row.text();
    c.peer_key = row.opt_text();
    c.group_id = row.opt_text();
    c.created_at = row.integer();
    c.last_message = row.opt_text();
    c.last_message_time = row.opt_integer();
    c.unread_count = row.integer();
    c.group_name = row.lenient_text();
}

void read_fields(Row& row, DbContact& c) {
    c.id = row.integer();
    c.public_key = row.text();
    c.nickname = row.text();
    c.local_alias = row.opt_text();
    c.status = row.text();
    c.status_text = row.opt_text();
    c.last_seen = row.opt_integer();
    c.notes = row.opt_text();
    c.is_blocked = row.flag();
    c.is_favorite = row.flag();
    c.added_at = row.integer();
    c.verified = row.flag();
    c.avatar_data = row.lenient_text();
    c.local_folder = row.lenient_text();
}

void read_fields(Row& row, DbMessage& m) {
    m.id = row.integer();
    m.chat_id = row.integer();
    m.sender_key = row.text();
    m.content = row.text();
    m.content_type = row.text();
    m.timestamp = row.integer();
    m.status = row.text();
    m.reply_to = row.opt_integer();
    m.edited_at = row.opt_integer();
    m.is_deleted = row.flag();
    m.plaintext = row.lenient_text();
}

void read_fields(Row& row, OutboxItem& o) {
    o.id = row.integer();
    o.kind = row.text();
    o.target = row.text();
    o.msg_id = row.integer();
    o.payload = row.text();
    o.content_type = row.text();
    o.status = row.text();
    o.attempts = row.integer();
    o.next_retry_at = row.integer();
    o.last_error = row.opt_text();
    o.created_at = row.integer();
    o.updated_at = row.integer();
}

void read_fields(Row& row, GroupMember& g) {
    g.group_id = row.text();
    g.public_key = row.text();
    g.nickname = row.text();
    g.is_admin = row.flag();
    g.joined_at = row.integer();
}

void read_fields(Row& row, SearchResult& s) {
    s.msg_id = row.integer();
    s.chat_id = row.integer();
    s.sender_key = row.text();
    s.plaintext = row.text();
    s.timestamp = row.integer();
    s.content_type = row.text();
    s.chat_type = row.text();
    s.peer_key = row.opt_text();
    s.group_id = row.opt_text();
}

void read_fields(Row& row, ContactRequest& r) {
    r.id = row.integer();
    r.public_key = row.text();
    r.nickname = row.text();
    r.direction = row.text();
    r.status = row.text();
    r.created_at = row.integer();
}

void read_fields(Row& row, MessageReaction& r) {
    r.id = row.integer();
    r.message_id = row.integer();
    r.sender_key = row.text();
    r.emoji = row.text();
    r.created_at = row.integer();
}

}  // namespace storage_detail
}  // namespace tarnik
