// The incoming peer-message handler over a real database: what is stored, announced,
// answered, and what is dropped.
#include <sqlite3.h>

#include "app_link_fixture.h"
#include "crypto/envelope.h"
#include "messaging/incoming.h"
#include "server/link/server_events.h"
#include "server/link/server_link.h"
#include "storage/test_access.h"
#include "platform/notify/libnotify_notifier.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;

// The fixture holds two key pairs: `me`, loaded as the app's own identity, and `peer`, who stays
// outside the app and writes to it. Most tests hand messages straight to handle_peer_message;
// those about malformed or repeated frames go through handle_server_event, which reads the JSON
// text first.
class IncomingTest : public AppLinkFixture {
protected:
    void SetUp() override {
        AppLinkFixture::SetUp();
        me = generate_key_pair();
        peer = generate_key_pair();
        me_pk = public_key_text(me);
        peer_pk = public_key_text(peer);
        load_identity(me);
    }

    // By default the peer seals to the user. Another `from` changes the signer, and another `to`
    // gives an envelope that is properly signed but that the user cannot open. The check is EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    EncryptedMessage seal(const std::string& text, const IdentityKeyPair* from = nullptr, const std::string* to = nullptr) {
        auto env = encrypt_message(from ? *from : peer, to ? *to : me_pk, as_bytes(text));
        EXPECT_TRUE(env);
        return *env;
    }
    // Tests look at rows and events right after this call without waiting, so storing and
    // announcing must be finished when the handler returns. Only the automatic reply is waited
    // for.
    void deliver(const EncryptedMessage& env) {
        handle_peer_message(app, DirectMessage{env});
    }
    // Looking up a chat here creates it when there is none, so tests that nothing was stored must
    // ask list_chats instead. The method takes the database lock itself; callers hold none of
    // their own at that point. Rows come oldest first, at most 100.
    std::vector<DbMessage> messages_with(const std::string& pk) {
        auto db = state().db.lock();
        auto chat = db->get_or_create_direct_chat(pk);
        return *db->list_messages(*chat, 100, std::nullopt);
    }
    void store_contact(const std::string& pk, const std::string& nickname, bool blocked = false) {
        auto db = state().db.lock();
        DbContact c;
        c.public_key = pk;
        c.nickname = nickname;
        c.status = "online";
        c.is_blocked = blocked;
        ASSERT_TRUE(db->upsert_contact(c));
    }
    void set(const std::string& key, const std::string& value) {
        auto db = state().db.lock();
        ASSERT_TRUE(db->set_setting(key, value));
    }
    // Content of the messages this client posted to the server, opened as the peer.
    std::vector<std::string> replies_seen_by_peer() {
        // The list is rebuilt from all the requests the server recorded, so it can be polled until
        // a reply turns up. Text sent unsealed shows as "<not an envelope>" and text sealed to
        // another key as "<unreadable>"; either one fails the comparison with the expected reply.
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            if (r.method != "POST" || r.path.find("/messages") == std::string::npos) continue;
            auto body = r.json();
            EXPECT_EQ(body["type"], "text");
            auto env = parse_encrypted_message(body["content"].get<std::string>());
            if (!env) {
                out.push_back("<not an envelope>");
                continue;
            }
            auto plain = decrypt_message(peer, *env);
            out.push_back(plain ? std::string(as_text(*plain)) : "<unreadable>");
        }
        return out;
    }
    // Tests that expect no reply call this too, so that a missing reply comes from the rule under
    // test and not from a missing client. The session token is set before the client is put in the
    // shared state.
    void connect_client() {
        auto client = new_server_client(runtime.executor(), endpoints());
        client->session_token->set(server.login(me_pk));
        state().server_client.set(client);
    }

    IdentityKeyPair me, peer;
    std::string me_pk, peer_pk;
};

TEST_F(IncomingTest, DirectMessageIsStoredAnnouncedAndCounted) {
    auto env = seal("hello <b>&</b>");
    deliver(env);
    auto rows = messages_with(peer_pk);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "delivered");
    EXPECT_EQ(rows[0].content_type, "text");
    EXPECT_EQ(rows[0].plaintext, std::optional<std::string>("hello <b>&</b>"));
    // The row keeps the sealed envelope in `content` and the opened text in `plaintext`; the time
    // is the one the sender put in the envelope, not the time of arrival.
    EXPECT_EQ(rows[0].content, serialize_encrypted_message(env));
    EXPECT_EQ(rows[0].timestamp, env.timestamp);
    EXPECT_EQ(rows[0].sender_key, peer_pk);

    auto events = shell.events(kNewMessageEvent);
    ASSERT_EQ(events.size(), 1u);
    // No contact is stored for the peer yet, so the sender gets the fallback name. The preview is
    // the raw text: markup is escaped by a separate function, checked below, and not in the event.
    EXPECT_EQ(events[0].second, (Json{{"chat_id", rows[0].chat_id},
                                      {"msg_id", rows[0].id},
                                      {"preview", "hello <b>&</b>"},
                                      {"sender_name", "Неизвестный"},
                                      {"sender_pk", peer_pk}}));
    EXPECT_EQ(badge_values(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(escape_notification_markup("hello <b>&</b>'\""), "hello &lt;b&gt;&amp;&lt;/b&gt;&apos;&quot;");

    // Named by the contact's alias (even an empty one), else its nickname.
    store_contact(peer_pk, "Пётр");
    // The name is looked up for each message, so a contact stored after the first message already
    // names the second. The badge carries the total of unread messages, here 2, not the count of
    // new ones.
    deliver(seal("second"));
    EXPECT_EQ(shell.events(kNewMessageEvent).back().second["sender_name"], "Пётр");
    EXPECT_EQ(badge_values().back(), 2u);
}

// A relay that delivers an envelope again (the same frame after a reconnect, the same
// envelope under a new server id, or once more after the program restarted) makes no second
// message of it: the signature tells, and a copy is dropped without a word to the page.
TEST_F(IncomingTest, AnEnvelopeDeliveredAgainIsStoredOnce) {
    const auto env = seal("pay 100");
    deliver(env);
    deliver(env);
    Json renumbered = encrypted_message_to_value(env);
    // Only the id differs; the rest of the envelope is the same. A check by id alone would take
    // this for a new message.
    renumbered["id"] = "another-server-id";
    handle_server_event(app, Json{{"type", "message"}, {"payload", {{"sender_pk", peer_pk}, {"content", renumbered.dump()}}}}.dump());
    {
        // The program starts again on the same database.
        auto db = state().db.lock();
        // A newly opened database object replaces the old one, so the copy delivered next can be
        // recognised only by what was written to disk.
        auto reopened = open_app_database(store, dir.path());
        ASSERT_TRUE(reopened) << reopened.error();
        *db = std::move(*reopened);
    }
    deliver(env);
    // Twice within one burst of the receive path, next to a new message.
    std::vector<ReadyMessage> burst;
    // The first copy in the burst repeats a row already stored, and the second also repeats an
    // entry of the same burst. The new message between them must still get through: one duplicate
    // may not drop the whole batch.
    for (const auto& e : {env, seal("new one"), env}) {
        auto ready = open_direct_message(&me, me_pk, e);
        ASSERT_TRUE(ready);
        burst.push_back(std::move(*ready));
    }
    store_direct_messages(app, std::move(burst));

    auto rows = messages_with(peer_pk);
    // The envelope was handed over six times in all: twice directly, once renumbered, once after
    // the reopening and twice in the burst. It leaves one row, and "new one" is the other.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].plaintext, std::optional<std::string>("pay 100"));
    EXPECT_EQ(rows[1].plaintext, std::optional<std::string>("new one"));
    EXPECT_EQ(shell.events(kNewMessageEvent).size(), 2u);
    EXPECT_EQ(badge_values().back(), 2u);
}

TEST_F(IncomingTest, PlaintextsAndTheirKinds) {
    struct Case {
        std::string plaintext, content_type, display;
    };
    // A text counts as a file only when it is a JSON object with both `file_name` and `data`;
    // without a name it stays plain text, as does the bare number 42. The start of `mime_type`
    // picks image or audio, and case matters: "Image/png" gives "file". A name that is not a text,
    // such as 7, is shown as the general "[файл]".
    const std::vector<Case> cases{
        {R"({"file_name":"a.png","data":"AA==","mime_type":"image/png"})", "image", "[a.png]"},
        {R"({"file_name":"v.ogg","data":"AA==","mime_type":"audio/ogg"})", "audio", "[v.ogg]"},
        {R"({"file_name":"doc.pdf","data":"AA=="})", "file", "[doc.pdf]"},
        {R"({"file_name":7,"data":"AA==","mime_type":"Image/png"})", "file", "[файл]"},
        {R"({"data":"AA=="})", "text", R"({"data":"AA=="})"},
        {"42", "text", "42"},
        {std::string(100, 'x'), "text", std::string(100, 'x')},
    };
    for (const auto& c : cases) {
        // All cases go into one chat, so the rows pile up and the newest one is the case at hand.
        deliver(seal(c.plaintext));
        auto rows = messages_with(peer_pk);
        EXPECT_EQ(rows.back().content_type, c.content_type) << c.plaintext;
        EXPECT_EQ(rows.back().plaintext, std::optional<std::string>(c.display)) << c.plaintext;
    }
    // Previews count characters, not bytes.
    std::string cyr;
    for (int i = 0; i < 100; ++i) cyr += "ж";
    EXPECT_EQ(message_preview(cyr), cyr);
    // The 100 letters take 200 bytes in UTF-8 and still pass whole; the 101st character is what
    // brings the cut and the dots.
    EXPECT_EQ(message_preview(cyr + "я"), cyr + "...");
    EXPECT_EQ(message_preview(std::string(101, 'a')), std::string(100, 'a') + "...");
}

TEST_F(IncomingTest, SignedButUnreadableMessageIsKeptAsPlaceholder) {
    const std::string other = public_key_text(generate_key_pair());
    // The peer's signature is valid, but the text is sealed to a third key. Such a message is
    // stored and announced with a placeholder, so the user learns that something came, unlike the
    // envelopes with a bad signature in the next test.
    deliver(seal("for someone else", nullptr, &other));
    auto rows = messages_with(peer_pk);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].plaintext, std::optional<std::string>("[сообщение]"));
    EXPECT_EQ(rows[0].status, "delivered");
    EXPECT_EQ(shell.events(kNewMessageEvent).size(), 1u);
}

TEST_F(IncomingTest, MessagesThatAreDropped) {
    auto tampered = seal("x");
    // The replacement depends on the letter found, so the ciphertext is sure to change: 'A'
    // becomes 'B', and anything else becomes 'A'.
    tampered.ciphertext[0] = tampered.ciphertext[0] == 'A' ? 'B' : 'A';
    auto forged = seal("x");
    // The sender is swapped after signing, so the signature no longer belongs to the key the
    // envelope names.
    forged.sender_pk = public_key_text(generate_key_pair());
    auto short_key = seal("x");
    short_key.ephemeral_pk = "abc";
    // This one is properly signed by the user. It is dropped for its sender, not for being
    // unreadable, since an unreadable message from someone else would be kept as a placeholder.
    auto own = seal("x", &me, &peer_pk);
    for (const auto& env : {tampered, forged, short_key, own}) deliver(env);
    // Frames whose message is no envelope, and kinds without a sender, through the dispatcher
    // that reads them, then the handler's own guard against a missing sender.
    handle_server_event(app, Json{{"type", "message"},
                                  {"payload", {{"sender_pk", peer_pk}, {"content", Json{{"sender_pk", peer_pk}}.dump()}}}}
                                 .dump());
    handle_server_event(app, Json{{"type", "message"}, {"payload", {{"sender_pk", peer_pk}, {"content", "[1]"}}}}.dump());
    handle_server_event(app, R"({"type":"message","payload":[1]})");
    handle_server_event(app, R"({"type":"message","payload":{"type":"sticker","content":"u"}})");
    handle_server_event(app, R"({"type":"contact_request","payload":{"nickname":"n"}})");
    handle_peer_message(app, StickerMessage{"", std::nullopt, "u"});
    handle_peer_message(app, ContactRequestMessage{"", "n"});

    auto db = state().db.lock();
    // The chat list is asked directly, because messages_with would create the very chat that must
    // not exist.
    EXPECT_TRUE(db->list_chats()->empty());
    EXPECT_TRUE(db->list_pending_requests()->empty());
    EXPECT_TRUE(shell.events().empty());
}

// A statement that the database refuses on the way in. The message and its chat line stand
// or fall together; the unread count is a mark on top that must never take the message along.
TEST_F(IncomingTest, AFailedUnreadCountNeverCostsTheMessage) {
    struct Case {
        const char* what;
        const char* refused_column;  // of chats
        bool kept;
    };
    const Case cases[] = {
        {"unread count refused", "unread_count", true},
        {"chat line refused", "last_message", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new sender for each case keeps the chat left by the first case out of the search in
        // the second.
        const IdentityKeyPair sender = generate_key_pair();
        const std::string sender_pk = public_key_text(sender);
        // The trigger makes SQLite fail any UPDATE that sets the named column, while inserts and
        // updates of other columns go on working. So one step of storing a message can be made to
        // fail on its own.
        const std::string refuse = std::string("CREATE TRIGGER refuse BEFORE UPDATE OF ") + c.refused_column +
                                   " ON chats BEGIN SELECT RAISE(ABORT, 'refused'); END;";
        {
            auto db = state().db.lock();
            ASSERT_EQ(sqlite3_exec(test_connection(*db), refuse.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        const std::size_t events_before = shell.events(kNewMessageEvent).size();
        deliver(seal("dear diary", &sender));
        {
            auto db = state().db.lock();
            // The trigger has to go before the next case, which creates one under the same name.
            ASSERT_EQ(sqlite3_exec(test_connection(*db), "DROP TRIGGER refuse;", nullptr, nullptr, nullptr), SQLITE_OK);
        }

        std::optional<DbChat> chat;
        {
            auto db = state().db.lock();
            auto chats = db->list_chats();
            ASSERT_TRUE(chats) << chats.error();
            // The chat is searched for, not fetched by key, so that the search cannot create it.
            // In the refused chat line case even the chat's own row must be gone.
            for (auto& row : *chats) {
                if (row.peer_key == sender_pk) chat = row;
            }
        }
        auto events = shell.events(kNewMessageEvent);
        if (!c.kept) {
            EXPECT_FALSE(chat) << "nothing of the message is left";
            EXPECT_EQ(events.size(), events_before);
            continue;
        }
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->last_message, std::optional<std::string>("dear diary"));
        // The count stays at 0 because its update was refused, yet the chat line, the message and
        // the event are all there.
        EXPECT_EQ(chat->unread_count, 0);
        auto rows = messages_with(sender_pk);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].plaintext, std::optional<std::string>("dear diary"));
        ASSERT_EQ(events.size(), events_before + 1);
        EXPECT_EQ(events.back().second["msg_id"], rows[0].id);
    }
}

TEST_F(IncomingTest, BlockedSenderIsNotStoredAnnouncedOrAnswered) {
    set("status", "away");
    // With status "away" and a working client a reply would be due for an unblocked sender, so the
    // block alone must stop it.
    connect_client();
    store_contact(peer_pk, "spam", /*blocked=*/true);
    deliver(seal("buy now"));
    handle_peer_message(app, StickerMessage{peer_pk, std::nullopt, "u"});
    auto db = state().db.lock();
    EXPECT_TRUE(db->list_chats()->empty());
    EXPECT_TRUE(shell.events().empty());
    // An empty map shows that no reply was even recorded as due, so there is no need to wait for
    // one on the server.
    EXPECT_TRUE(state().auto_reply_times.get().empty());
}

// A call rings only from those whose messages reach the user.
TEST_F(IncomingTest, CallInvitationsRingOnlyFromUnblockedContacts) {
    const auto stranger = public_key_text(generate_key_pair());
    const auto blocked = public_key_text(generate_key_pair());
    store_contact(peer_pk, "n");
    store_contact(blocked, "n", /*blocked=*/true);
    // A null `from` leaves the member out altogether, which is a different case from an empty text
    // or a number.
    const auto invite = [](const Json& from) {
        Json payload{{"call_type", "audio"}, {"data", {{"sdp", "s"}, {"type", "offer"}}}};
        if (!from.is_null()) payload["from_pk"] = from;
        return Json{{"type", "call_invite"}, {"payload", payload}}.dump();
    };
    for (const Json& from : {Json(stranger), Json(blocked), Json(""), Json(nullptr), Json(7)}) {
        handle_server_event(app, invite(from));
    }
    EXPECT_TRUE(shell.events("call-invite").empty());
    handle_server_event(app, invite(peer_pk));
    auto rang = shell.events("call-invite");
    ASSERT_EQ(rang.size(), 1u);
    EXPECT_EQ(rang[0].second["from_pk"], peer_pk);
    EXPECT_EQ(rang[0].second["data"]["sdp"], "s");
    // The rest of a call's signalling is not the user's to allow: it follows a call they chose.
    handle_server_event(app, Json{{"type", "call_hangup"}, {"payload", {{"from_pk", stranger}}}}.dump());
    EXPECT_EQ(shell.events("call-hangup").size(), 1u);
}

TEST_F(IncomingTest, AutomaticReplyTravelsSealedOncePerTenMinutes) {
    set("status", "away");
    connect_client();
    const std::int64_t t = clock.unix_now();
    deliver(seal("1"));
    // The reply is sent in the background, so the test polls the server. The test clock does not
    // move meanwhile, and the stored times can be compared exactly with `t`.
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return replies_seen_by_peer().size() == 1; }));
    EXPECT_EQ(replies_seen_by_peer(), std::vector<std::string>{"Я отошёл — отвечу позже."});
    auto rows = messages_with(peer_pk);
    ASSERT_EQ(rows.size(), 2u);
    // The reply is found by its sender, as its place in the list is not what is tested. The user's
    // own copy keeps the readable text in `content`; only what goes to the server is sealed.
    auto reply = std::find_if(rows.begin(), rows.end(), [&](const DbMessage& m) { return m.sender_key == me_pk; });
    ASSERT_NE(reply, rows.end());
    EXPECT_EQ(reply->status, "sent");
    EXPECT_EQ(reply->content, "Я отошёл — отвечу позже.");
    EXPECT_EQ(reply->timestamp, t);
    EXPECT_EQ(state().auto_reply_times.get().at(peer_pk), t);
    {
        auto db = state().db.lock();
        EXPECT_EQ(db->list_chats()->at(0).last_message, std::optional<std::string>("Вы: Я отошёл — отвечу позже."));
    }

    // At exactly 600 seconds after the first reply the pause still holds, so "2" gets no answer.
    // One second later, at 601, "3" does, which also shows that the unanswered message did not
    // start the pause anew.
    clock.advance(600s);
    deliver(seal("2"));
    clock.advance(1s);
    set("status", "dnd");
    set("dnd_message", "");
    // A `dnd_message` that is set but empty is sent as it is, an empty text, and not replaced by a
    // default.
    deliver(seal("3"));
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return replies_seen_by_peer().size() == 2; }));
    // Two replies are already there; the short wait gives a wrong third one, to message "2", time
    // to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(replies_seen_by_peer(), (std::vector<std::string>{"Я отошёл — отвечу позже.", ""}));
}

TEST_F(IncomingTest, NoReplyForOtherStatusesOrStealthEntries) {
    connect_client();
    // Statuses are compared with case, so "Away" is not "away" and brings no reply.
    for (const char* status : {"online", "invisible", "Away"}) {
        set("status", status);
        deliver(seal(status));
    }
    set("status", "away");
    set("stealth_list", "x, " + peer_pk + "," + peer_pk);
    // The status now calls for a reply, and only the peer's place in the comma-separated list
    // holds it back. A repeated entry does no harm.
    deliver(seal("hidden"));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(replies_seen_by_peer().empty());
    EXPECT_TRUE(state().auto_reply_times.get().empty());
    // Three messages for the statuses and one for the list: the count also shows that no reply was
    // stored in the chat as the user's own message.
    EXPECT_EQ(messages_with(peer_pk).size(), 4u);
}

TEST_F(IncomingTest, StickersAndContactRequests) {
    handle_peer_message(app, StickerMessage{peer_pk, std::nullopt, "https://s/1"});
    auto rows = messages_with(peer_pk);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].content_type, "sticker");
    EXPECT_EQ(rows[0].content, "https://s/1");
    // A sticker has no sealed text: its address is the content and the plaintext is empty but
    // present. Its event carries no sender name, unlike that of a direct message.
    EXPECT_EQ(rows[0].plaintext, std::optional<std::string>(""));
    auto ev = shell.events(kNewMessageEvent);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_FALSE(ev[0].second.contains("sender_name"));
    EXPECT_EQ(ev[0].second["preview"], "[Стикер]");
    EXPECT_EQ(badge_values(), std::vector<std::uint32_t>{1});

    // A repeated request is announced again but leaves a single pending row.
    for (int i = 0; i < 2; ++i) {
        handle_peer_message(app, ContactRequestMessage{peer_pk, "Анна"});
    }
    auto db = state().db.lock();
    auto pending = db->list_pending_requests();
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ(pending->at(0).direction, "incoming");
    EXPECT_EQ(shell.events(kContactRequestEvent).size(), 2u);
    EXPECT_EQ(shell.events(kContactRequestEvent)[0].second, (Json{{"nickname", "Анна"}, {"sender_pk", peer_pk}}));
}

// The peer accepting the user's own request makes them a contact, named as the user named
// them; an acceptance nobody asked for, or one for a contact already kept, changes nothing.
TEST_F(IncomingTest, AcceptedRequestAddsTheContactOnlyWhenAskedFor) {
    const std::string stranger = public_key_text(generate_key_pair());
    // The acceptance brings a nickname of its own, which must never end up on the contact.
    const auto accept = [&](const std::string& pk) {
        handle_peer_message(app, ContactAcceptMessage{pk, "с сервера"});
    };
    // This comes before any request exists; the single contact counted further down shows that it
    // added nobody.
    accept(stranger);
    {
        auto db = state().db.lock();
        ASSERT_TRUE(db->add_contact_request(peer_pk, "Пётр", "outgoing"));
    }
    accept(peer_pk);
    {
        auto db = state().db.lock();
        auto contacts = *db->list_contacts();
        ASSERT_EQ(contacts.size(), 1u);
        EXPECT_EQ(contacts[0].public_key, peer_pk);
        EXPECT_EQ(contacts[0].nickname, "Пётр");
        // The acceptance uses up the outgoing request, so the same acceptance arriving again would
        // find nothing to act on.
        EXPECT_FALSE(*db->pending_request_nickname(peer_pk, "outgoing"));
        // A kept contact keeps what the user set on it.
        ASSERT_TRUE(db->update_contact_details(peer_pk, std::string("Петя"), std::nullopt, true, false));
        // A second request under another name is left waiting for someone who is already a
        // contact, so the next acceptance does find a request and must still leave the nickname
        // and the alias alone.
        ASSERT_TRUE(db->add_contact_request(peer_pk, "другое", "outgoing"));
    }
    accept(peer_pk);
    auto db = state().db.lock();
    auto contacts = *db->list_contacts();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].nickname, "Пётр");
    EXPECT_EQ(contacts[0].local_alias, std::optional<std::string>("Петя"));
}

}  // namespace
}  // namespace tarnik::testing
