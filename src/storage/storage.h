#pragma once
// The encrypted local database: one open connection with one method per query family.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "storage/records.h"

struct sqlite3;

namespace tarnik {

using DbKey = std::array<std::uint8_t, 32>;

// The first 16 bytes of a database file written without encryption ("SQLite format 3" and a
// zero byte). An encrypted file starts with its random salt instead.
inline constexpr char kPlaintextDbHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// An outbox item still to be written for a message being stored.
struct OutboxDraft {
    std::string kind;
    std::string target;
    std::string payload;
    std::string content_type;
};

struct OutgoingIds {
    std::int64_t message_id = 0;
    std::vector<std::int64_t> outbox_ids;  // in the order of the drafts
};

// Not safe for concurrent use: callers serialise through the lock that owns it
// (AppState.db) and hold it only around their calls.
class Storage {
public:
    Storage(Storage&&) noexcept;
    Storage& operator=(Storage&&) noexcept;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage();

    // Settings
    Result<std::optional<std::string>> get_setting(const std::string& key);
    Status set_setting(const std::string& key, const std::string& value);

    // Contacts
    Result<std::vector<DbContact>> list_contacts();
    Status upsert_contact(const DbContact& contact);
    Status remove_contact(const std::string& public_key);
    Result<bool> is_contact_authorized(const std::string& public_key);
    // True when the key is a contact that the user has blocked.
    Result<bool> is_contact_blocked(const std::string& public_key);
    Status update_contact_details(const std::string& public_key, const std::optional<std::string>& local_alias,
                                  const std::optional<std::string>& notes, bool is_favorite, bool is_blocked);
    Status update_contact_folder(const std::string& public_key, const std::optional<std::string>& folder);
    // Marks the contact verified; nothing here ever lowers the mark.
    Status mark_contact_verified(const std::string& public_key);

    // Contact requests
    Result<std::vector<ContactRequest>> list_pending_requests();
    Result<std::int64_t> add_contact_request(const std::string& public_key, const std::string& nickname,
                                             const std::string& direction);
    Status set_request_status(const std::string& public_key, const std::string& status);
    // The nickname of the pending request of this direction for the key, if there is one.
    Result<std::optional<std::string>> pending_request_nickname(const std::string& public_key,
                                                                const std::string& direction);
    // True when the key is in the contact list at all (blocked or not).
    Result<bool> has_contact(const std::string& public_key);

    // Outbox
    Result<std::int64_t> enqueue_outbox(const std::string& kind, const std::string& target, std::int64_t msg_id,
                                        const std::string& payload, const std::string& content_type);
    Result<std::vector<OutboxItem>> list_outbox(const std::string& status, std::int64_t limit);
    Status delete_outbox_for_message(std::int64_t msg_id);
    Result<std::vector<OutboxItem>> list_due_outbox(std::int64_t now, std::int64_t limit);
    Status mark_outbox_sent(std::int64_t now, std::int64_t id);
    Status reschedule_outbox(std::int64_t attempts, std::int64_t next_retry_at,
                             const std::optional<std::string>& last_error, std::int64_t now, std::int64_t id);

    // Chats
    Result<std::vector<DbChat>> list_chats();
    Result<std::int64_t> get_or_create_direct_chat(const std::string& peer_key);
    Result<std::int64_t> ensure_group_chat(const std::string& group_id, const std::string& name);
    Result<std::optional<std::int64_t>> find_group_chat_id(const std::string& group_id);
    Result<std::optional<std::string>> chat_peer_key(std::int64_t chat_id);
    Status increment_unread(std::int64_t chat_id, std::int64_t by = 1);
    Status mark_chat_read(std::int64_t chat_id);
    Result<std::uint32_t> total_unread();
    Status delete_chat_records(std::int64_t chat_id);
    Status delete_group_records(const std::string& group_id);

    // Messages
    Result<std::int64_t> insert_message(const DbMessage& message, const std::string& preview,
                                        const std::string& plaintext);
    Result<std::int64_t> insert_system_message(std::int64_t chat_id, const std::string& text);
    // Received envelopes, known by their signatures: true when the signature was new and is
    // now held for the message; false when an envelope with it was stored before.
    Result<bool> claim_envelope(const std::string& signature, std::int64_t message_id);
    Result<bool> envelope_seen(const std::string& signature);
    // The newest `limit` rows older than the cursor, oldest first. With `before` alone the
    // cursor is a time; with `before_id` too it is the row (before, before_id), so a page
    // boundary inside one second neither skips nor repeats rows. `before_id` alone is ignored.
    Result<std::vector<DbMessage>> list_messages(std::int64_t chat_id, std::int64_t limit,
                                                 std::optional<std::int64_t> before,
                                                 std::optional<std::int64_t> before_id = std::nullopt);
    Result<std::optional<DbMessage>> get_message(std::int64_t id);
    Status set_message_status(std::int64_t id, const std::string& status);
    Status update_message_content(std::int64_t id, const std::string& content);
    Status soft_delete_message(std::int64_t id);

    // Reactions
    Status add_reaction(std::int64_t message_id, const std::string& sender_key, const std::string& emoji);
    Status remove_reaction(std::int64_t message_id, const std::string& sender_key, const std::string& emoji);
    Result<std::vector<MessageReaction>> list_chat_reactions(std::int64_t chat_id);

    // Group members
    Status add_group_member(const std::string& group_id, const std::string& public_key, const std::string& nickname,
                            bool is_admin);
    Status remove_group_member(const std::string& group_id, const std::string& public_key);
    Result<std::vector<GroupMember>> list_group_members(const std::string& group_id);

    // Search
    Result<std::vector<SearchResult>> search_plaintext(const std::string& query, std::int64_t limit);

    // Outgoing messages and their delivery (queries_outgoing.cpp)
    // One outgoing message with the outbox items that deliver it, all stored or none. The
    // items get `created_at`, `updated_at` and `next_retry_at` = `now`.
    Result<OutgoingIds> insert_outgoing_message(const DbMessage& message, const std::string& preview,
                                                const std::string& plaintext, const std::vector<OutboxDraft>& items,
                                                std::int64_t now);
    Result<std::optional<OutboxItem>> get_outbox_item(std::int64_t id);
    // Each peer's deliveries go out one at a time in the order they were written: the next one
    // of a peer is its earliest-written queued item of a kind that is ever delivered, due or not.
    Result<std::optional<OutboxItem>> next_outbox_for(const std::string& target);
    // The next items (above) of all peers that are due at `now`, earliest retry time first, at
    // most `limit`: a peer whose next item waits for its retry time holds back only its own.
    Result<std::vector<OutboxItem>> list_due_outbox_heads(std::int64_t now, std::int64_t limit);
    // An edit: the shown text and the search text both become `text`.
    Status edit_message_text(std::int64_t id, const std::string& text, std::int64_t now);
    // A deletion: content emptied and the search text dropped.
    Status erase_message_text(std::int64_t id);
    // The chat, its messages, their reactions and their queued outbox items, all or none.
    Status delete_chat_and_outbox(std::int64_t chat_id);
    // As delete_group_records, and the outbox items of the group chat's messages.
    Status delete_group_and_outbox(const std::string& group_id);
    // Public key texts of the blocked contacts.
    Result<std::vector<std::string>> blocked_contact_keys();

    // Write transactions, for callers that make several of the calls above one change
    // (storage/transaction.h holds one for a scope). begin_write takes the write lock at once
    // (BEGIN IMMEDIATE), so a later statement cannot fail on it.
    bool is_open() const { return db_ != nullptr; }
    Status begin_write();
    Status commit();
    Status rollback();
    // True between a begin and the commit or rollback that ends it.
    bool in_transaction() const;

private:
    friend Result<Storage> storage_open(const std::string& path, const DbKey& key);
    // Tests and benchmarks reach the connection through it (storage/test_access.h), to set up
    // rows and faults that the calls above never make.
    friend struct StorageTestAccess;
    Status ensure_envelope_table();
    explicit Storage(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// The only constructor: opens (and, once, migrates) the database at `path` with the raw key.
Result<Storage> storage_open(const std::string& path, const DbKey& key);

}  // namespace tarnik
