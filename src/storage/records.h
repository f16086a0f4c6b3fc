/*
 * Carries one database row per object as a plain value. A read starts from a default-built record
 * and fills it member by member, the member's type picking the reader: a plain member needs a
 * value of its own type, while an optional one also takes NULL. The initialisers are therefore
 * starting values, not substitutes for NULL.
 */
#pragma once
// The row records the database hands to the rest of the program and, unchanged, to the
// interface. Each one's columns are listed once, in storage/record_columns.h: its SELECT, its
// row reader and its JSON form (keys in that order, every key present, absent optionals null)
// all follow that list.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnik {

struct DbChat {
    std::int64_t id = 0;
    std::string chat_type;
    std::optional<std::string> peer_key;
    std::optional<std::string> group_id;
    std::int64_t created_at = 0;
    std::optional<std::string> last_message;
    std::optional<std::int64_t> last_message_time;
    std::int64_t unread_count = 0;
    // The chats table has no column of this name, so a SELECT has to take it from elsewhere.
    std::optional<std::string> group_name;

    bool operator==(const DbChat&) const = default;
};

struct DbContact {
    std::int64_t id = 0;
    std::string public_key;
    std::string nickname;
    std::optional<std::string> local_alias;
    std::string status;
    std::optional<std::string> status_text;
    std::optional<std::int64_t> last_seen;
    std::optional<std::string> notes;
    // Any nonzero integer reads as true and true is bound as 1, so a stored 2 would not survive a
    // round trip.
    bool is_blocked = false;
    bool is_favorite = false;
    std::int64_t added_at = 0;
    bool verified = false;
    std::optional<std::string> avatar_data;
    std::optional<std::string> local_folder;

    bool operator==(const DbContact&) const = default;
};

struct DbMessage {
    std::int64_t id = 0;
    std::int64_t chat_id = 0;
    std::string sender_key;
    std::string content;
    std::string content_type;
    std::int64_t timestamp = 0;
    std::string status;
    // References messages(id) with foreign keys enforced, so an id that names no message is
    // refused; an absent value is bound as NULL and passes.
    std::optional<std::int64_t> reply_to;
    std::optional<std::int64_t> edited_at;
    // The column was added with DEFAULT 0, so messages older than it read as not deleted, while
    // their edited_at and plaintext read as absent.
    bool is_deleted = false;
    std::optional<std::string> plaintext;

    bool operator==(const DbMessage&) const = default;
};

struct OutboxItem {
    std::int64_t id = 0;
    std::string kind;
    std::string target;
    // No foreign key backs this id, so deleting the message does not by itself remove the queued
    // item.
    std::int64_t msg_id = 0;
    std::string payload;
    std::string content_type;
    std::string status;
    std::int64_t attempts = 0;
    std::int64_t next_retry_at = 0;
    std::optional<std::string> last_error;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const OutboxItem&) const = default;
};

struct GroupMember {
    std::string group_id;
    std::string public_key;
    std::string nickname;
    bool is_admin = false;
    std::int64_t joined_at = 0;

    bool operator==(const GroupMember&) const = default;
};

struct SearchResult {
    std::int64_t msg_id = 0;
    std::int64_t chat_id = 0;
    std::string sender_key;
    std::string plaintext;
    std::int64_t timestamp = 0;
    std::string content_type;
    std::string chat_type;
    std::optional<std::string> peer_key;
    std::optional<std::string> group_id;

    bool operator==(const SearchResult&) const = default;
};

struct ContactRequest {
    std::int64_t id = 0;
    std::string public_key;
    std::string nickname;
    std::string direction;
    std::string status;
    std::int64_t created_at = 0;

    bool operator==(const ContactRequest&) const = default;
};

// The table is unique over message, sender and emoji: one sender can add two different emoji to a
// message, but not the same one twice.
struct MessageReaction {
    std::int64_t id = 0;
    std::int64_t message_id = 0;
    std::string sender_key;
    std::string emoji;
    std::int64_t created_at = 0;

    bool operator==(const MessageReaction&) const = default;
};

// JSON forms, keys in column-list order.
nlohmann::ordered_json to_json(const DbChat&);
nlohmann::ordered_json to_json(const DbContact&);
nlohmann::ordered_json to_json(const DbMessage&);
nlohmann::ordered_json to_json(const OutboxItem&);
nlohmann::ordered_json to_json(const GroupMember&);
nlohmann::ordered_json to_json(const SearchResult&);
nlohmann::ordered_json to_json(const ContactRequest&);
nlohmann::ordered_json to_json(const MessageReaction&);

}  // namespace tarnik
