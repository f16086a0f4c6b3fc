// send_message, send_file and send_sticker.
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "common/codec.h"
#include "messaging/delivery.h"
#include "crypto/envelope.h"
#include "messaging/messaging_commands.h"

namespace tarnik {
namespace {

struct Sealed {
    std::string own_pk;
    std::string envelope;  // JSON text
};

// The contact check of texts and files: the query's own failure counts as "not authorised".
Status check_authorized(AppState& state, const std::string& recipient_pk) {
    auto db = state.db.lock();
    auto authorized = db->is_contact_authorized(recipient_pk);
    if (!authorized || !*authorized) return fail(std::string(kContactNotAuthorized));
    return {};
}

// Seals `plaintext` for the recipient with the loaded key pair. The key pair stays in its
// slot; no other slot is held meanwhile.
Result<Sealed> seal_for(AppState& state, const std::string& recipient_pk, std::string_view plaintext) {
    auto identity = state.identity.lock();
    if (!*identity) return fail(std::string(kNoKeypair));
    TARNIK_TRY_ASSIGN(auto own_pk, own_public_key(state));
    TARNIK_TRY_ASSIGN(auto sealed, encrypt_message(**identity, recipient_pk, as_bytes(plaintext)));
    return Sealed{std::move(own_pk), serialize_encrypted_message(sealed)};
}

struct Stored {
    std::int64_t chat_id = 0;
    std::int64_t msg_id = 0;
    std::string peer_pk;
};

// Stores the message and its one outbox item together.
Result<Stored> store_outgoing(App& app, const std::string& peer_pk, DbMessage row, const std::string& preview,
                              const std::string& plaintext, OutboxDraft draft) {
    const std::int64_t now = app.clock().unix_now();
    auto db = app.require_state().db.lock();
    TARNIK_TRY_ASSIGN(auto chat, db->get_or_create_direct_chat(peer_pk));
    row.chat_id = chat;
    row.timestamp = now;
    row.status = "sent";
    TARNIK_TRY_ASSIGN(auto ids, db->insert_outgoing_message(row, preview, plaintext, {draft}, now));
    return Stored{chat, ids.message_id, peer_pk};
}

CommandResult finish(App& app, const Stored& stored) {
    // While the link is down the worker carries the item once the link is back; while an
    // earlier item to the same peer is on its way, this one follows it.
    deliver_next(app, messaging_services(app), stored.peer_pk);
    app.events().emit(kMessageSentEvent, Json{{"chat_id", stored.chat_id}, {"msg_id", stored.msg_id}});
    return OrderedJson(stored.msg_id);
}

CommandResult send_message(const CommandContext& ctx) {
    auto& state = ctx.shared();
    const auto& recipient = ctx.args().text("recipientPk");
    const auto& text = ctx.args().text("text");
    TARNIK_TRY(check_authorized(state, recipient));
    TARNIK_TRY_ASSIGN(auto sealed, seal_for(state, recipient, text));

    DbMessage row;
    row.sender_key = sealed.own_pk;
    row.content = sealed.envelope;
    row.content_type = "text";
    row.reply_to = ctx.args().optional_i64("replyTo");
    TARNIK_TRY_ASSIGN(auto stored, store_outgoing(ctx.application(), recipient, std::move(row), own_preview(text), text,
                                                  OutboxDraft{"direct", recipient, sealed.envelope, "text"}));
    return finish(ctx.application(), stored);
}

CommandResult send_file(const CommandContext& ctx) {
    auto& state = ctx.shared();
    const auto& recipient = ctx.args().text("recipientPk");
    const auto& file_name = ctx.args().text("fileName");
    const auto& mime_type = ctx.args().text("mimeType");
    const auto& data = ctx.args().text("dataBase64");
    // Measured on the Base64 text, before anything is decoded, sealed or stored.
    if (data.size() > (kMaxFileBytes + 2) / 3 * 4) return fail(std::string(kFileTooLarge));
    TARNIK_TRY(check_authorized(state, recipient));

    // Keys in byte order: data, file_name, mime_type.
    const std::string file_object =
        Json{{"data", data}, {"file_name", file_name}, {"mime_type", mime_type}}.dump();
    TARNIK_TRY_ASSIGN(auto sealed, seal_for(state, recipient, file_object));
    const std::string content_type = mime_type.rfind("image/", 0) == 0 ? "image" : "file";

    DbMessage row;
    row.sender_key = sealed.own_pk;
    row.content = sealed.envelope;
    row.content_type = content_type;
    TARNIK_TRY_ASSIGN(auto stored,
                      store_outgoing(ctx.application(), recipient, std::move(row), "Вы: 📎 " + file_name, file_name,
                                     OutboxDraft{"file", recipient, sealed.envelope, content_type}));
    return finish(ctx.application(), stored);
}

CommandResult send_sticker(const CommandContext& ctx) {
    auto& state = ctx.shared();
    const auto& recipient = ctx.args().text("recipientPk");
    const auto& sticker_id = ctx.args().text("stickerId");
    const auto& sticker_url = ctx.args().text("stickerUrl");
    TARNIK_TRY_ASSIGN(auto own_pk, own_public_key(state));
    // A sticker waits in the outbox like a text: a key that no server can deliver to would
    // stay there for ever.
    TARNIK_TRY(check_recipient_key(recipient));

    DbMessage row;
    row.sender_key = own_pk;
    row.content = sticker_url;
    row.content_type = "sticker";
    TARNIK_TRY_ASSIGN(auto stored, store_outgoing(ctx.application(), recipient, std::move(row), "[Стикер]", sticker_id,
                                                  OutboxDraft{"sticker", recipient, sticker_url, "sticker"}));
    return finish(ctx.application(), stored);
}

}  // namespace

void register_send_commands(CommandTable& table) {
    table.add(Command::sync(
        "send_message",
        {{"recipientPk", ArgType::text}, {"text", ArgType::text}, {"replyTo", ArgType::optional_i64}},
        send_message));
    table.add(Command::sync("send_file",
                            {{"recipientPk", ArgType::text},
                             {"fileName", ArgType::text},
                             {"mimeType", ArgType::text},
                             {"dataBase64", ArgType::text}},
                            send_file));
    table.add(Command::sync(
        "send_sticker",
        {{"recipientPk", ArgType::text}, {"stickerId", ArgType::text}, {"stickerUrl", ArgType::text}},
        send_sticker));
}

}  // namespace tarnik
