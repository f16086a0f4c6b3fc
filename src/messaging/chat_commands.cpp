// The local history: chats, message pages, edits, deletions, reactions, search and the
// outbox as the interface sees it. Nothing here reaches the server.
#include "core/app.h"
#include "messaging/delivery.h"
#include "crypto/envelope.h"
#include "messaging/messaging_commands.h"

namespace tarnik {
namespace {

// The message, when it exists and is the user's own; db held by the caller.
Status check_own_message(Storage& db, std::int64_t msg_id, const std::string& own_pk) {
    // The outer result is the read, the inner one the row: a failed read and an absent message
    // both end as kMessageNotFound.
    auto message = db.get_message(msg_id);
    if (!message || !*message) return fail(std::string(kMessageNotFound));
    if ((*message)->sender_key != own_pk) return fail(std::string(kNotYourMessage));
    return {};
}

CommandResult get_chats(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    TARNIK_TRY_ASSIGN(auto rows, db->list_chats());
    return list_json(rows);
}

CommandResult get_messages(const CommandContext& ctx) {
    const auto& a = ctx.args();
    auto db = ctx.shared().db.lock();
    TARNIK_TRY_ASSIGN(auto rows, db->list_messages(a.i64("chatId"), a.i64("limit"), a.optional_i64("before"),
                                                   a.optional_i64("beforeId")));
    return list_json(rows);
}

// Marks the chat read, then shows the tray the total over what is left. The count is taken under
// the same lock as the update, so no other holder of db can change it in between.
CommandResult mark_read(const CommandContext& ctx) {
    std::uint32_t count = 0;
    {
        auto db = ctx.shared().db.lock();
        TARNIK_TRY(db->mark_chat_read(ctx.args().i64("chatId")));
        // The chat is already marked by now, so a count that cannot be read shows as 0 instead of
        // failing the command.
        count = db->total_unread().value_or(0);
    }
    // Called after the block has released db, because the tray handler is foreign code and must
    // not run with the database locked.
    messaging_services(ctx.application())->set_tray_unread(count);
    return OrderedJson();
}

CommandResult delete_chat(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    return done(db->delete_chat_and_outbox(ctx.args().i64("chatId")));
}

// Changes the local copy of an own message and tells the interface. A message that is missing or
// someone else's ends the command before the write, and then no event goes out.
CommandResult edit_message_cmd(const CommandContext& ctx) {
    const auto msg_id = ctx.args().i64("msgId");
    const auto& new_text = ctx.args().text("newText");
    // Fetched before db is locked, so the own key is never asked for while this command holds the
    // database.
    TARNIK_TRY_ASSIGN(auto own_pk, own_public_key(ctx.shared()));
    {
        auto db = ctx.shared().db.lock();
        // The check and the write share one lock; otherwise the message could be removed or
        // changed between them.
        TARNIK_TRY(check_own_message(*db, msg_id, own_pk));
        // The search text follows the edit: the interface shows it first, and search must
        // find the words the message now holds.
        TARNIK_TRY(db->edit_message_text(msg_id, new_text, ctx.application().clock().unix_now()));
    }
    // Emitted once the write has succeeded and db is free again, so a listener that reads the
    // message needs no lock held here and finds the new text.
    ctx.application().events().emit(kMessageEditedEvent, Json{{"message_id", msg_id}, {"new_content", new_text}});
    return OrderedJson();
}

// Follows the same order as an edit: own key, check and write under one lock, then the event. It
// asks storage to erase the text, and the event carries just the id.
CommandResult delete_message_cmd(const CommandContext& ctx) {
    const auto msg_id = ctx.args().i64("msgId");
    TARNIK_TRY_ASSIGN(auto own_pk, own_public_key(ctx.shared()));
    {
        auto db = ctx.shared().db.lock();
        TARNIK_TRY(check_own_message(*db, msg_id, own_pk));
        TARNIK_TRY(db->erase_message_text(msg_id));
    }
    ctx.application().events().emit(kMessageDeletedEvent, Json{{"message_id", msg_id}});
    return OrderedJson();
}

CommandResult get_reactions(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    TARNIK_TRY_ASSIGN(auto rows, db->list_chat_reactions(ctx.args().i64("chatId")));
    return list_json(rows);
}

// Serves both reaction commands, with `add` picking the storage call and the action named in the
// event. Ownership of the message is not checked, since people react to messages of others; the
// reaction itself is filed under the user's own key.
CommandResult change_reaction(const CommandContext& ctx, bool add) {
    const auto msg_id = ctx.args().i64("msgId");
    const auto& emoji = ctx.args().text("emoji");
    TARNIK_TRY_ASSIGN(auto own_pk, own_public_key(ctx.shared()));
    {
        auto db = ctx.shared().db.lock();
        TARNIK_TRY(add ? db->add_reaction(msg_id, own_pk, emoji) : db->remove_reaction(msg_id, own_pk, emoji));
    }
    ctx.application().events().emit(
        kReactionUpdateEvent,
        Json{{"action", add ? "add" : "remove"}, {"emoji", emoji}, {"message_id", msg_id}, {"sender_pk", own_pk}});
    return OrderedJson();
}

// Opens one envelope given as JSON and returns its text, without touching the database. The
// identity stays locked until the end, because decrypt_message works on the locked key pair itself
// and not on a copy.
CommandResult decrypt_message_text(const CommandContext& ctx) {
    auto identity = ctx.shared().identity.lock();
    if (!*identity) return fail(std::string(kNoKeypair));
    TARNIK_TRY_ASSIGN(auto envelope, parse_encrypted_message(ctx.args().text("encryptedJson")));
    TARNIK_TRY_ASSIGN(auto plain, decrypt_message(**identity, envelope));
    std::string text(as_text(plain));
    // Decryption yields whatever bytes the sender put in, while a JSON string must be valid UTF-8,
    // so bad bytes become an error here instead of reaching the reply.
    if (auto bad = utf8_error(text); !bad.empty()) return fail(bad);
    return OrderedJson(std::move(text));
}

CommandResult search_messages(const CommandContext& ctx) {
    const auto& query = ctx.args().text("query");
    // A query that is too short is answered with an empty list, not an error, and before db is
    // locked. The length is taken after trimming: " a " counts as 1 and stops here, " ab " counts
    // as 2 and goes on. Storage then gets the query as typed, spaces included.
    if (trim_unicode_space(query).size() < 2) return OrderedJson::array();
    const auto limit = ctx.args().optional_i64("limit").value_or(kDefaultSearchLimit);
    auto db = ctx.shared().db.lock();
    TARNIK_TRY_ASSIGN(auto rows, db->search_plaintext(query, limit));
    return list_json(rows);
}

CommandResult get_outbox(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    TARNIK_TRY_ASSIGN(auto rows, db->list_outbox(ctx.args().text("status"), ctx.args().i64("limit")));
    return list_json(rows);
}

// Takes a message out of the queue and shows it as failed. An item already handed to the forwarder
// is not called back: if the server accepts it, record_outcome() still sets the message to "sent".
CommandResult cancel_outbox(const CommandContext& ctx) {
    const auto msg_id = ctx.args().i64("msgId");
    auto db = ctx.shared().db.lock();
    // Goes first, so that a failed removal leaves the status alone and a message still queued is
    // not shown as failed.
    TARNIK_TRY(db->delete_outbox_for_message(msg_id));
    return done(db->set_message_status(msg_id, "failed"));
}

}  // namespace

// The argument names and types declared here are the ones the handlers ask for by string, so a
// rename has to be made in both places.
void register_chat_commands(CommandTable& table) {
    table.add(Command::sync("get_chats", {}, get_chats));
    table.add(Command::sync(
        "get_messages",
        {{"chatId", ArgType::i64},
         {"limit", ArgType::i64},
         {"before", ArgType::optional_i64},
         {"beforeId", ArgType::optional_i64}},
        get_messages));
    table.add(Command::sync("mark_read", {{"chatId", ArgType::i64}}, mark_read));
    table.add(Command::sync("delete_chat", {{"chatId", ArgType::i64}}, delete_chat));
    table.add(Command::sync("edit_message_cmd",
                            {{"msgId", ArgType::i64}, {"chatId", ArgType::i64}, {"newText", ArgType::text}},
                            edit_message_cmd));
    table.add(Command::sync("delete_message_cmd", {{"msgId", ArgType::i64}, {"chatId", ArgType::i64}},
                            delete_message_cmd));
    table.add(Command::sync("get_reactions", {{"chatId", ArgType::i64}}, get_reactions));
    // Both reaction commands share change_reaction(); the lambdas fix its flag, which the table's
    // handler signature has no room for.
    table.add(Command::sync("add_reaction_cmd",
                            {{"msgId", ArgType::i64}, {"chatId", ArgType::i64}, {"emoji", ArgType::text}},
                            [](const CommandContext& ctx) { return change_reaction(ctx, true); }));
    table.add(Command::sync("remove_reaction_cmd",
                            {{"msgId", ArgType::i64}, {"chatId", ArgType::i64}, {"emoji", ArgType::text}},
                            [](const CommandContext& ctx) { return change_reaction(ctx, false); }));
    table.add(Command::sync("decrypt_message_text", {{"encryptedJson", ArgType::text}}, decrypt_message_text));
    table.add(Command::sync("search_messages", {{"query", ArgType::text}, {"limit", ArgType::optional_i64}},
                            search_messages));
    table.add(Command::sync("get_outbox", {{"status", ArgType::text}, {"limit", ArgType::i64}}, get_outbox));
    table.add(Command::sync("cancel_outbox", {{"msgId", ArgType::i64}}, cancel_outbox));
}

}  // namespace tarnik
