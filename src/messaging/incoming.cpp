#include "messaging/incoming.h"

#include <optional>

#include "app/app.h"
#include "app/settings.h"
#include "common/log.h"
#include "messaging/envelope.h"
#include "server/forwarding.h"
#include "server/server_client.h"
#include "storage/transaction.h"

namespace tarnik {
namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        const unsigned char c = byte(i);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            cp = cp << 6 | (byte(i + k) & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

struct Classified {
    std::string content_type;
    std::string display;
};

Classified classify(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_discarded() && value.is_object() && value.contains("file_name") && value.contains("data")) {
        const auto& name = value["file_name"];
        std::string mime;
        if (auto it = value.find("mime_type"); it != value.end() && it->is_string()) mime = it->get<std::string>();
        std::string type = mime.rfind("image/", 0) == 0 ? "image" : mime.rfind("audio/", 0) == 0 ? "audio" : "file";
        return {type, "[" + (name.is_string() ? name.get<std::string>() : std::string(kDefaultFileName)) + "]"};
    }
    return {"text", text};
}

std::string text_or(const nlohmann::json& payload, const char* key, std::string_view fallback) {
    if (payload.is_object()) {
        auto it = payload.find(key);
        if (it != payload.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

std::string own_public_key(AppState& state) {
    auto profile = state.own_profile.get();
    return profile ? profile->public_key : std::string();
}

// A blocked sender's messages are neither stored nor announced. A failed look-up counts as
// not blocked, so that a storage hiccup does not lose messages.
bool sender_blocked(Storage& db, const std::string& sender_pk) {
    auto blocked = db.is_contact_blocked(sender_pk);
    return blocked && *blocked;
}

void update_unread_badge(App& app, AppState& state) {
    std::uint32_t count = 1;
    {
        auto db = state.db.lock();
        if (auto total = db->total_unread()) count = *total;
    }
    if (app.hooks().set_unread_badge) app.hooks().set_unread_badge(app, count);
}

std::string sender_name(AppState& state, const std::string& sender_pk) {
    std::vector<DbContact> contacts;
    {
        auto db = state.db.lock();
        if (auto listed = db->list_contacts()) contacts = std::move(*listed);
    }
    for (const auto& c : contacts) {
        if (c.public_key == sender_pk) return c.local_alias ? *c.local_alias : c.nickname;
    }
    return std::string(kUnknownSenderName);
}

std::vector<std::string> split_stealth(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto comma = list.find(',', start);
        auto end = comma == std::string::npos ? list.size() : comma;
        if (end > start) out.push_back(list.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

asio::awaitable<void> send_reply_quietly(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                         std::string content) {
    (void)co_await forward_text_quietly(std::move(client), std::move(peer_pk), std::move(content));
}

// While the user is away or does not want to be disturbed, a sender gets one short reply per
// ten minutes. It travels in an envelope like any other text, so the peer's program can open it.
void auto_reply(App& app, AppState& state, const std::string& sender_pk) {
    std::optional<std::string> status, stealth, away, dnd;
    {
        auto db = state.db.lock();
        auto read = [&](const char* key) -> std::optional<std::string> {
            auto v = db->get_setting(key);
            return v ? *v : std::nullopt;
        };
        status = read("status");
        stealth = read("stealth_list");
        away = read("away_message");
        dnd = read("dnd_message");
    }
    std::string reply;
    if (status.value_or("") == "away") {
        reply = away.value_or(std::string(kDefaultAwayMessage));
    } else if (status.value_or("") == "dnd") {
        reply = dnd.value_or(std::string(kDefaultDndMessage));
    } else {
        return;
    }
    for (const auto& entry : split_stealth(stealth.value_or(""))) {
        if (entry == sender_pk) return;
    }
    const std::int64_t now = app.clock().unix_now();
    {
        auto times = state.auto_reply_times.lock();
        auto it = times->find(sender_pk);
        const std::int64_t last = it == times->end() ? 0 : it->second;
        if (now - last <= kAutoReplyIntervalSeconds) return;
        (*times)[sender_pk] = now;
    }
    const std::string own_pk = own_public_key(state);
    if (own_pk.empty()) return;
    {
        auto db = state.db.lock();
        auto chat = db->get_or_create_direct_chat(sender_pk);
        if (!chat) return;
        DbMessage row;
        row.chat_id = *chat;
        row.sender_key = own_pk;
        row.content = reply;
        row.content_type = "text";
        row.timestamp = now;
        row.status = "sent";
        (void)db->insert_message(row, std::string(kOwnPreviewPrefix) + reply, reply);
    }
    std::optional<IdentityKeyPair> keys = state.identity.get();
    if (!keys) return;
    auto envelope = encrypt_message(*keys, sender_pk, as_bytes(reply));
    if (!envelope) {
        log::app().debug("automatic reply not sealed: {}", envelope.error());
        return;
    }
    std::shared_ptr<ServerClient> client = state.server_client.get();
    if (!client) return;
    app.runtime().spawn(send_reply_quietly(std::move(client), sender_pk, serialize_encrypted_message(*envelope)));
}

void direct_message(App& app, AppState& state, const nlohmann::json& payload) {
    auto envelope = encrypted_message_from_value(payload);
    if (!envelope) return;
    const std::string& sender_pk = envelope->sender_pk;
    if (sender_pk == own_public_key(state)) return;
    // One signature check and one opening, before the database is locked.
    std::optional<Bytes> plain;
    {
        auto identity = state.identity.lock();
        auto opened = verify_and_open(*identity ? &**identity : nullptr, *envelope);
        if (!opened) {
            log::app().debug("incoming message dropped: {}", opened.error());
            return;
        }
        plain = std::move(*opened);
    }
    std::string text(kUnreadableMessageText);
    if (plain && valid_utf8(as_text(*plain))) text.assign(as_text(*plain));
    Classified kind = classify(text);

    std::int64_t chat_id = 0;
    std::int64_t msg_id = 0;
    std::string display = std::move(kind.display);
    {
        auto db = state.db.lock();
        if (sender_blocked(*db, sender_pk)) {
            log::app().debug("incoming message from a blocked sender dropped");
            return;
        }
        // The chat, the message and the chat's latest line: one commit. The unread count is
        // a mark on top and goes after it, so that a count that cannot be raised never costs
        // the message itself.
        auto tx = Transaction::begin(*db);
        if (!tx) return;
        auto chat = db->get_or_create_direct_chat(sender_pk);
        if (!chat) return;
        chat_id = *chat;
        DbMessage row;
        row.chat_id = chat_id;
        row.sender_key = sender_pk;
        row.content = serialize_encrypted_message(*envelope);
        row.content_type = std::move(kind.content_type);
        row.timestamp = envelope->timestamp;
        row.status = "delivered";
        auto inserted = db->insert_message(row, display, display);
        if (!inserted) return;
        msg_id = *inserted;
        if (!tx->commit()) return;
        if (auto counted = db->increment_unread(chat_id); !counted) {
            log::storage().debug("unread count of a chat not raised: {}", counted.error());
        }
    }

    const std::string name = sender_name(state, sender_pk);
    const std::string preview = message_preview(display);
    app.events().emit(kNewMessageEvent, nlohmann::json{{"chat_id", chat_id},
                                                       {"msg_id", msg_id},
                                                       {"preview", preview},
                                                       {"sender_name", name},
                                                       {"sender_pk", sender_pk}});
    auto_reply(app, state, sender_pk);
    if (app.hooks().show_notification) app.hooks().show_notification(app, name, preview);
    update_unread_badge(app, state);
}

void sticker(App& app, AppState& state, const nlohmann::json& payload) {
    const std::string sender_pk = text_or(payload, "sender_pk", "");
    if (sender_pk.empty()) return;
    const std::string sticker_id = text_or(payload, "sticker_id", "");
    const std::string sticker_url = text_or(payload, "sticker_url", "");
    std::int64_t chat_id = 0, msg_id = 0;
    std::uint32_t unread = 1;
    {
        auto db = state.db.lock();
        if (sender_blocked(*db, sender_pk)) return;
        auto chat = db->get_or_create_direct_chat(sender_pk);
        if (!chat) return;
        chat_id = *chat;
        DbMessage row;
        row.chat_id = chat_id;
        row.sender_key = sender_pk;
        row.content = sticker_url;
        row.content_type = "sticker";
        row.timestamp = app.clock().unix_now();
        row.status = "delivered";
        auto inserted = db->insert_message(row, std::string(kStickerPreview), sticker_id);
        if (!inserted) return;
        msg_id = *inserted;
        (void)db->increment_unread(chat_id);
        if (auto total = db->total_unread()) unread = *total;
    }
    app.events().emit(kNewMessageEvent, nlohmann::json{{"chat_id", chat_id},
                                                       {"msg_id", msg_id},
                                                       {"preview", kStickerPreview},
                                                       {"sender_pk", sender_pk}});
    if (app.hooks().set_unread_badge) app.hooks().set_unread_badge(app, unread);
}

void contact_request(App& app, AppState& state, const nlohmann::json& payload) {
    const std::string sender_pk = text_or(payload, "sender_pk", "");
    if (sender_pk.empty()) return;
    const std::string nickname = text_or(payload, "nickname", kUnknownSenderName);
    {
        auto db = state.db.lock();
        (void)db->add_contact_request(sender_pk, nickname, "incoming");
    }
    app.events().emit(kContactRequestEvent, nlohmann::json{{"nickname", nickname}, {"sender_pk", sender_pk}});
}

}  // namespace

std::string message_preview(std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == kPreviewCharacters) return std::string(text.substr(0, i)) + "...";
        ++chars;
    }
    return std::string(text);
}

void handle_peer_message(App& app, const PeerMessage& message) {
    AppState* state = app.state();
    if (!state) return;
    if (message.type == "message") {
        direct_message(app, *state, message.payload);
    } else if (message.type == "sticker") {
        sticker(app, *state, message.payload);
    } else if (message.type == "contact_request") {
        contact_request(app, *state, message.payload);
    }
}

}  // namespace tarnik
