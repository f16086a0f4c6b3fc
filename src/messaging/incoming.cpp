/*
 * Takes messages that arrive from peers, stores them and tells the interface. handle_peer_message
 * sends each kind to its handler; a direct message is first verified and opened by
 * open_direct_message and then stored by store_direct_messages, which also accepts a whole burst.
 * Database work comes first under the database slot, and for direct messages and stickers the
 * events and the unread badge follow once the slot is free. Direct messages may also trigger an
 * automatic reply, limited per sender by the times kept in the shared state.
 */
#include "messaging/incoming.h"

#include <map>
#include <optional>
#include <utility>
#include <unordered_map>
#include <variant>

#include "core/app.h"
#include "core/settings.h"
#include "common/log.h"
#include "common/utf8.h"
#include "crypto/envelope.h"
#include "server/transport/forwarding.h"
#include "server/transport/server_client.h"
#include "storage/transaction.h"

namespace tarnik {
namespace {

struct Classified {
    std::string content_type;
    std::string display;
};

// Files travel as JSON text with file_name and data; everything else is shown as it came.
// {"file_name":"a.png","data":"...","mime_type":"image/png"} gives type image and display [a.png],
// and without mime_type the type is file. A text such as 12 is valid JSON but no object, so it
// stays text.
Classified classify(const std::string& text) {
    // The false turns parse exceptions off: ordinary chat text is rarely JSON and comes back as a
    // discarded value instead.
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

std::string own_public_key_or_empty(AppState& state) {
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
    // Starts at 1 because a message has just been stored: if the total cannot be read, the badge
    // still shows that something is unread.
    std::uint32_t count = 1;
    {
        auto db = state.db.lock();
        if (auto total = db->total_unread()) count = *total;
    }
    if (app.hooks().set_unread_badge) app.hooks().set_unread_badge(app, count);
}

// Names of the senders as the contact list has them (the local alias first).
std::unordered_map<std::string, std::string> contact_names(AppState& state) {
    std::vector<DbContact> contacts;
    {
        auto db = state.db.lock();
        if (auto listed = db->list_contacts()) contacts = std::move(*listed);
    }
    std::unordered_map<std::string, std::string> names;
    // emplace keeps the first name if a key were listed twice. A failed listing leaves the map
    // empty, and the caller then uses its name for unknown senders.
    for (auto& c : contacts) names.emplace(c.public_key, c.local_alias ? *c.local_alias : c.nickname);
    return names;
}

// Splits at commas and drops empty pieces. For "a,,b," the commas are at 1, 2 and 4: "a" is taken,
// the piece at 2 is empty, "b" is taken, and the last round starts at 5, the length, finds nothing
// and ends. Blanks around an entry are kept.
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

// The parameters are taken by value so that the coroutine owns them: it may still be running after
// auto_reply has returned and its locals are gone.
asio::awaitable<void> send_reply_quietly(std::shared_ptr<ServerClient> client, std::string peer_pk,
                                         std::string content) {
    (void)co_await forward_text_quietly(std::move(client), std::move(peer_pk), std::move(content));
}

// The settings the automatic reply depends on, read once for a whole burst.
struct AutoReplySettings {
    std::optional<std::string> reply;  // none: the user is neither away nor busy
    std::vector<std::string> stealth;
};

AutoReplySettings auto_reply_settings(AppState& state) {
    std::optional<std::string> status, stealth, away, dnd;
    {
        auto db = state.db.lock();
        // A failed read counts as a setting that is not there, so the defaults below cover both
        // cases.
        auto read = [&](const char* key) -> std::optional<std::string> {
            auto v = db->get_setting(key);
            return v ? *v : std::nullopt;
        };
        status = read("status");
        stealth = read("stealth_list");
        away = read("away_message");
        dnd = read("dnd_message");
    }
    AutoReplySettings out;
    if (status.value_or("") == "away") {
        out.reply = away.value_or(std::string(kDefaultAwayMessage));
    } else if (status.value_or("") == "dnd") {
        out.reply = dnd.value_or(std::string(kDefaultDndMessage));
    }
    // The list matters only when there is a reply to hold back, so it is not split otherwise.
    if (out.reply) out.stealth = split_stealth(stealth.value_or(""));
    return out;
}

// While the user is away or does not want to be disturbed, a sender gets one short reply per
// ten minutes. It travels in an envelope like any other text, so the peer's program can open it.
void auto_reply(App& app, AppState& state, const AutoReplySettings& settings, const std::string& sender_pk) {
    if (!settings.reply) return;
    const std::string& reply = *settings.reply;
    // Leaving here comes before the time check, so a sender on this list gets no reply and no time
    // is recorded for them.
    for (const auto& entry : settings.stealth) {
        if (entry == sender_pk) return;
    }
    const std::int64_t now = app.clock().unix_now();
    {
        auto times = state.auto_reply_times.lock();
        auto it = times->find(sender_pk);
        const std::int64_t last = it == times->end() ? 0 : it->second;
        // Check and update happen under one lock, so two callers cannot both pass for the same
        // sender. In a burst of five messages the first records the time; for the others the
        // difference is about 0 and they stop here. A sender without a record has last 0, which
        // lies far enough back to pass. A difference of exactly the interval is still silent.
        if (now - last <= kAutoReplyIntervalSeconds) return;
        (*times)[sender_pk] = now;
    }
    const std::string own_pk = own_public_key_or_empty(state);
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
    // get hands out a copy, so sealing runs without the identity slot being held; the copy wipes
    // its seed when it dies.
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

struct StoredMessage {
    std::int64_t chat_id = 0;
    std::int64_t msg_id = 0;
};

// The chat and the message row (which also moves the chat's latest line), inside whatever
// transaction is open.
// Stores one received message; nothing (and no error) for an envelope stored before, which
// its signature tells.
Result<std::optional<StoredMessage>> insert_direct(Storage& db, const ReadyMessage& m) {
    // Asked before anything is written, so a repeated envelope creates neither a chat nor a row.
    // None tells the caller it was a repeat, which is not a failure.
    TARNIK_TRY_ASSIGN(auto seen, db.envelope_seen(m.envelope.signature));
    if (seen) {
        log::app().debug("an envelope delivered again was dropped");
        return std::optional<StoredMessage>{};
    }
    TARNIK_TRY_ASSIGN(auto chat, db.get_or_create_direct_chat(m.envelope.sender_pk));
    DbMessage row;
    row.chat_id = chat;
    row.sender_key = m.envelope.sender_pk;
    // The row keeps the envelope in its sealed form, while the readable text is passed beside it
    // as display. The time is the sender's, taken from the envelope, not the time of arrival.
    row.content = serialize_encrypted_message(m.envelope);
    row.content_type = m.content_type;
    row.timestamp = m.envelope.timestamp;
    row.status = "delivered";
    TARNIK_TRY_ASSIGN(auto inserted, db.insert_message(row, m.display, m.display));
    // Ties the signature to the new row. It belongs in the same transaction as the insert: a claim
    // without its message would make a later delivery of that envelope look like a repeat.
    TARNIK_TRY(db.claim_envelope(m.envelope.signature, inserted));
    return std::optional<StoredMessage>{StoredMessage{chat, inserted}};
}

// All of them in one commit, or none. `out` gets the messages stored, in order, with their
// rows; envelopes stored before are left out.
bool insert_all(Storage& db, const std::vector<const ReadyMessage*>& messages,
                std::vector<std::pair<const ReadyMessage*, StoredMessage>>& out) {
    auto tx = Transaction::begin(db);
    if (!tx) return false;
    // Results are collected here and reach `out` only after the commit, so on failure the caller's
    // list is unchanged. A burst of nothing but repeats still returns true with nothing added,
    // which spares the caller a pointless second attempt. The pointers refer to the caller's
    // messages, which must outlive `out`.
    std::vector<std::pair<const ReadyMessage*, StoredMessage>> done;
    for (const ReadyMessage* m : messages) {
        auto stored = insert_direct(db, *m);
        if (!stored) {
            log::storage().debug("a received message not stored with its burst: {}", stored.error());
            return false;
        }
        if (*stored) done.emplace_back(m, **stored);
    }
    if (!tx->commit()) return false;
    out.insert(out.end(), done.begin(), done.end());
    return true;
}

void direct_message(App& app, AppState& state, DirectMessage message) {
    // A copy of the key pair, so no slot is held while the envelope is opened. The pointer passed
    // on is null when no identity is loaded.
    const std::optional<IdentityKeyPair> identity = state.identity.get();
    auto ready = open_direct_message(identity ? &*identity : nullptr, own_public_key_or_empty(state), std::move(message.envelope));
    if (!ready) return;
    // A single message takes the same path as a burst, so blocking, repeats, events and replies
    // follow the same rules.
    std::vector<ReadyMessage> one;
    one.push_back(std::move(*ready));
    store_direct_messages(app, std::move(one));
}

void sticker(App& app, AppState& state, const StickerMessage& message) {
    const std::string& sender_pk = message.sender_pk;
    if (sender_pk.empty()) return;
    const std::string sticker_id = message.sticker_id.value_or("");
    std::int64_t chat_id = 0, msg_id = 0;
    std::uint32_t unread = 1;
    {
        auto db = state.db.lock();
        // Tested under the same hold of the database slot as the insert, and before a chat is
        // created for the sender.
        if (sender_blocked(*db, sender_pk)) return;
        auto chat = db->get_or_create_direct_chat(sender_pk);
        if (!chat) return;
        chat_id = *chat;
        DbMessage row;
        row.chat_id = chat_id;
        row.sender_key = sender_pk;
        row.content = message.sticker_url;
        row.content_type = "sticker";
        row.timestamp = app.clock().unix_now();
        row.status = "delivered";
        auto inserted = db->insert_message(row, std::string(kStickerPreview), sticker_id);
        if (!inserted) return;
        msg_id = *inserted;
        (void)db->increment_unread(chat_id);
        // Read while the slot is still held, so the badge needs no second lock; if the total
        // cannot be read, it shows 1.
        if (auto total = db->total_unread()) unread = *total;
    }
    app.events().emit(kNewMessageEvent, nlohmann::json{{"chat_id", chat_id},
                                                       {"msg_id", msg_id},
                                                       {"preview", kStickerPreview},
                                                       {"sender_pk", sender_pk}});
    if (app.hooks().set_unread_badge) app.hooks().set_unread_badge(app, unread);
}

void contact_request(App& app, AppState& state, const ContactRequestMessage& message) {
    if (message.sender_pk.empty()) return;
    {
        auto db = state.db.lock();
        (void)db->add_contact_request(message.sender_pk, message.nickname, "incoming");
    }
    // The result of the write above is dropped, so the user hears of the request even when its row
    // could not be stored.
    app.events().emit(kContactRequestEvent,
                      nlohmann::json{{"nickname", message.nickname}, {"sender_pk", message.sender_pk}});
}

// The peer accepted a request this user sent: the peer becomes a contact, named as the user
// named them when asking. An acceptance nobody asked for adds nothing.
void contact_accepted(App& app, AppState& state, const ContactAcceptMessage& message) {
    const std::string& pk = message.from_pk;
    if (pk.empty()) return;
    // Held to the end of the function, so that the request look-up, the new contact and the status
    // change are not mixed with the work of another holder of the database.
    auto db = state.db.lock();
    auto asked = db->pending_request_nickname(pk, "outgoing");
    if (!asked || !*asked) {
        log::app().debug("contact acceptance without a request of ours ignored");
        return;
    }
    auto known = db->has_contact(pk);
    if (known && !*known) {
        DbContact c;
        c.public_key = pk;
        // The name the user gave when asking wins; the name the peer sent is used only when that
        // one is empty.
        c.nickname = !(**asked).empty() ? **asked : message.nickname;
        c.status = "offline";
        c.added_at = app.clock().unix_now();
        // On failure the request keeps its pending state, so a later acceptance from the same peer
        // can still add the contact.
        if (auto added = db->upsert_contact(c); !added) {
            log::storage().debug("accepted contact not stored: {}", added.error());
            return;
        }
    }
    (void)db->set_request_status(pk, "accepted");
}

// Each kind of peer message to its handler.
struct PeerMessageHandler {
    // One overload for each kind in PeerMessage; std::visit does not compile if a kind is left
    // without one. Only the direct message comes by non-const reference, because its handler moves
    // the envelope out of it.
    App& app;
    AppState& state;
    void operator()(DirectMessage& m) const { direct_message(app, state, std::move(m)); }
    void operator()(const StickerMessage& m) const { sticker(app, state, m); }
    void operator()(const ContactRequestMessage& m) const { contact_request(app, state, m); }
    void operator()(const ContactAcceptMessage& m) const { contact_accepted(app, state, m); }
};

}  // namespace

std::optional<ReadyMessage> open_direct_message(const IdentityKeyPair* own, std::string_view own_public_key,
                                                EncryptedMessage envelope) {
    // The user's own messages coming back are dropped before any cryptographic work.
    if (envelope.sender_pk == own_public_key) return std::nullopt;
    auto opened = verify_and_open(own, envelope);
    // An error here drops the message altogether. Success without content is different: the
    // message is kept and shown with the fixed text below, and the same goes for content that is
    // not valid UTF-8, which could not be passed on as JSON text.
    if (!opened) {
        log::app().debug("incoming message dropped: {}", opened.error());
        return std::nullopt;
    }
    std::string text(kUnreadableMessageText);
    if (*opened && valid_utf8(as_text(**opened))) text.assign(as_text(**opened));
    Classified kind = classify(text);
    return ReadyMessage{std::move(envelope), std::move(kind.content_type), std::move(kind.display)};
}

void store_direct_messages(App& app, std::vector<ReadyMessage> messages) {
    AppState* state = app.state();
    if (!state || messages.empty()) return;
    // Holds messages, not senders: those whose sender is not blocked, in order of arrival. The
    // pointers go into `messages`, which must not be resized or moved from while this list and
    // `stored` are in use.
    std::vector<const ReadyMessage*> fresh_senders;
    std::vector<std::pair<const ReadyMessage*, StoredMessage>> stored;
    {
        auto db = state->db.lock();
        std::unordered_map<std::string, bool> blocked;
        for (const auto& m : messages) {
            // try_emplace reports whether the key is new, so the database is asked once per
            // sender: five messages from two senders cost two look-ups.
            auto [it, fresh] = blocked.try_emplace(m.envelope.sender_pk, false);
            if (fresh) it->second = sender_blocked(*db, m.envelope.sender_pk);
            if (it->second) {
                log::app().debug("incoming message from a blocked sender dropped");
                continue;
            }
            fresh_senders.push_back(&m);
        }
        if (!insert_all(*db, fresh_senders, stored)) {
            // One row that cannot be stored must not cost the rest: each on its own.
            stored.clear();
            // The failed attempt committed nothing, so every message can be tried again in a
            // transaction of its own. If the third of five cannot be stored, the first round keeps
            // none and this one keeps the other four.
            for (const ReadyMessage* m : fresh_senders) (void)insert_all(*db, {m}, stored);
        }
        // The unread count is a mark on top of the commit, so that a count that cannot be
        // raised never costs the message itself. One raise per chat of the burst.
        std::map<std::int64_t, std::int64_t> unread;
        // Three rows in chat 7 and one in chat 9 become two raises, by 3 and by 1. Repeats are not
        // in `stored`, so they raise nothing.
        for (const auto& s : stored) ++unread[s.second.chat_id];
        for (const auto& [chat_id, count] : unread) {
            if (auto counted = db->increment_unread(chat_id, count); !counted) {
                log::storage().debug("unread count of a chat not raised: {}", counted.error());
            }
        }
    }
    // When all messages were blocked, repeated or not storable, there is no event, no reply and no
    // new badge.
    if (stored.empty()) return;

    // Names and reply settings are read once for the whole burst. Both functions lock the database
    // themselves, so they must stay outside the block above that holds it.
    const auto names = contact_names(*state);
    const AutoReplySettings replies = auto_reply_settings(*state);
    // No desktop notification here: the page raises it from "new-message" while the window is
    // hidden (and only then), so a second one from here would double every message.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const ReadyMessage& m = *stored[i].first;
        const std::string& sender_pk = m.envelope.sender_pk;
        auto named = names.find(sender_pk);
        const std::string name = named == names.end() ? std::string(kUnknownSenderName) : named->second;
        const std::string preview = message_preview(m.display);
        app.events().emit(kNewMessageEvent, nlohmann::json{{"chat_id", stored[i].second.chat_id},
                                                           {"msg_id", stored[i].second.msg_id},
                                                           {"preview", preview},
                                                           {"sender_name", name},
                                                           {"sender_pk", sender_pk}});
        auto_reply(app, *state, replies, sender_pk);
    }
    // Once after the loop, since the total already covers every row of the burst.
    update_unread_badge(app, *state);
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, so the cut never falls
// inside a character. If the limit were 3, "añbc" would reach c at byte 4 with three characters
// counted and give "añb...". A text of exactly the limit is returned whole, because the test only
// fires when a further character begins.
std::string message_preview(std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (utf8_continuation(text[i])) continue;
        if (chars == kPreviewCharacters) return std::string(text.substr(0, i)) + "...";
        ++chars;
    }
    return std::string(text);
}

void handle_peer_message(App& app, PeerMessage message) {
    AppState* state = app.state();
    // Without a state there is nowhere to store anything, so the message is dropped.
    if (!state) return;
    // `message` is this function's own copy, which is what allows the handler to move parts out of
    // it.
    std::visit(PeerMessageHandler{app, *state}, message);
}

}  // namespace tarnik
