// The social service commands through the dispatcher against the fake relay server, one
// family at a time, with their local follow-ups.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server/transport/ws_queue.h"
#include "social_fixture.h"
#include "storage/test_access.h"

namespace tarnik::testing {
namespace {

// Adds to the shared fixture what is needed to look past a command's answer: local contact rows,
// the local table of outgoing requests, and further users on the fake server. Tests that act as
// another user swap the client in the application state and put the original back afterwards.
class SocialCommandsTest : public SocialTest {
protected:
    // An ASSERT leaves this helper but not the test that called it. The database lock is a
    // temporary that ends with the statement, so a command called next can take it.
    void add_local_contact(const std::string& pk, bool verified) {
        DbContact c;
        c.public_key = pk;
        c.nickname = "local";
        c.status = "offline";
        c.added_at = 1;
        c.verified = verified;
        ASSERT_TRUE(state().db.lock()->upsert_contact(c));
    }
    // Three answers are possible: nullopt means there is no such contact, which the tests must
    // tell apart from a contact that exists with the flag off.
    std::optional<bool> local_verified(const std::string& pk) {
        auto contacts = state().db.lock()->list_contacts();
        EXPECT_TRUE(contacts) << contacts.error();
        for (const auto& c : *contacts) {
            if (c.public_key == pk) return c.verified;
        }
        return std::nullopt;
    }
    // Rows are filled by position, so the members must stay in the same order as the columns of
    // the SELECT below.
    struct OutgoingRow {
        std::string public_key, nickname, status;
    };
    // Reads the table with plain SQL on the underlying connection, and holds the database lock for
    // as long as the statement is in use. Ordering by id gives the rows in a fixed order.
    std::vector<OutgoingRow> outgoing_requests() {
        auto db = state().db.lock();
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(test_connection(*db),
                                     "SELECT public_key,nickname,status FROM contact_requests "
                                     "WHERE direction='outgoing' ORDER BY id",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        std::vector<OutgoingRow> out;
        // The text pointer SQLite returns is good only until the next step or finalize, so each
        // column is copied at once. The selected columns must not be NULL, since a string cannot
        // be built from a null pointer.
        auto col = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))); };
        while (sqlite3_step(stmt) == SQLITE_ROW) out.push_back({col(0), col(1), col(2)});
        // The statement has to be finalized before the function returns, because the lock on its
        // connection is released there.
        sqlite3_finalize(stmt);
        return out;
    }
    // A second user with a session on the same server and a direct chat with `me`.
    std::string peer_with_chat() {
        const std::string peer = random_public_key();
        // Logging in gives the peer a session on the server. The polls test then makes the direct
        // chat with a nudge before it asks for the chat's id.
        server.login(peer);
        return peer;
    }
};

TEST_F(SocialCommandsTest, UsersAndProfiles) {
    const std::string ann = random_public_key();
    server.login(ann);
    server.set_profile(ann, {{"nickname", "Ann Lee"}, {"custom_id", "ann"}, {"is_verified", true}});
    server.set_profile(me, {{"nickname", "Me"}});

    // The query is part of a nickname and contains a space, so a match also depends on the space
    // surviving the query encoding.
    auto found = call("server_search_users", R"({"query":"Ann L"})");
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0]["public_key"], ann);
    // Records go out in field order.
    EXPECT_EQ((*found)[0].begin().key(), "public_key");
    EXPECT_EQ(call("server_search_users", R"({"query":"nobody"})")->dump(), "[]");

    auto by_id = call("server_get_user", R"({"pkOrCustomId":"ann"})");
    ASSERT_TRUE(by_id) << by_id.error();
    EXPECT_EQ((*by_id)["custom_id"], "ann");
    EXPECT_EQ((*by_id)["is_verified"], true);

    // Three ways to leave a field alone or clear it: an empty string is sent and clears the text,
    // while an absent key and an explicit null are both left out of the body.
    ASSERT_TRUE(call("server_update_profile", R"({"statusText":""})"));
    ASSERT_TRUE(call("server_update_profile", "{}"));
    ASSERT_TRUE(call("server_update_profile", R"({"nickname":"New","customId":"me1","avatarUrl":null})"));
    auto patches = sent("PATCH", "/api/v1/users/me");
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[0].body, R"({"status_text":""})");
    EXPECT_EQ(patches[1].body, "{}");
    EXPECT_EQ(patches[2].body, R"({"custom_id":"me1","nickname":"New"})");
    // The lookup uses the custom id set by the patch just above, so it succeeds only if the server
    // really applied the new values.
    EXPECT_EQ((*call("server_get_user", R"({"pkOrCustomId":"me1"})"))["nickname"], "New");

    server.set_profile(me, {{"custom_id", "ann"}});
    // Ann already holds this id. The error text carries the status and the server's own reason, so
    // the page can show why the name was refused.
    EXPECT_EQ(call("server_update_profile", R"({"customId":"ann"})").error(),
              "Update profile error 409 Conflict: custom id taken");

    // A reply missing a field fails the command and changes nothing local.
    add_local_contact(ann, false);
    // The scripted profile has a key and a nickname but lacks the other fields, such as
    // is_verified, so it cannot be read as a user record.
    server.script("GET", "/api/v1/users/" + ann, reply(200, R"({"public_key":")" + ann + R"(","nickname":"x"})"));
    auto broken = call("server_get_user", R"({"pkOrCustomId":")" + ann + "\"}");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Parse user: error decoding response body");
    EXPECT_EQ(local_verified(ann), false);
}

TEST_F(SocialCommandsTest, ServerVerificationNeverLowersTheLocalFlag) {
    const std::string ann = random_public_key();
    const std::string bob = random_public_key();
    const std::string stranger = random_public_key();
    for (const auto& pk : {ann, bob, stranger}) server.login(pk);
    // Ann and Bob cover opposite directions: the server says verified where the local flag is off,
    // and unverified where the local flag is on. The stranger has no local row.
    server.set_profile(ann, {{"is_verified", true}, {"custom_id", "ann"}});
    server.set_profile(bob, {{"is_verified", false}});
    add_local_contact(ann, false);
    add_local_contact(bob, true);  // the user compared safety numbers with Bob

    // Looked up by custom id: the key the server reports is the one updated.
    ASSERT_TRUE(call("server_get_user", R"({"pkOrCustomId":"ann"})"));
    EXPECT_EQ(local_verified(ann), true);
    auto bob_user = call("server_get_user", R"({"pkOrCustomId":")" + bob + "\"}");
    ASSERT_TRUE(bob_user);
    EXPECT_EQ((*bob_user)["is_verified"], false);  // the answer is the server's
    EXPECT_EQ(local_verified(bob), true);          // the local verification stays
    ASSERT_TRUE(call("server_get_user", R"({"pkOrCustomId":")" + stranger + "\"}"));
    // Looking up a user who is not a contact must not create one, hence nullopt and not false.
    EXPECT_FALSE(local_verified(stranger).has_value());
}

TEST_F(SocialCommandsTest, ServerContactsAndRequests) {
    const std::string bob = peer_with_chat();
    ASSERT_TRUE(call("send_contact_request", R"({"recipientPk":")" + bob + "\"}"));
    // Repeating the request is not stopped locally: both go to the server, as the two posts below
    // show, but the local table keeps a single row for Bob.
    ASSERT_TRUE(call("send_contact_request", R"({"recipientPk":")" + bob + R"(","nickname":"Bob"})"));
    auto rows = outgoing_requests();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].public_key, bob);
    EXPECT_EQ(rows[0].status, "pending");
    EXPECT_EQ(rows[0].nickname, "");  // the first request's row stays as it was
    auto posts = sent("POST", "/api/v1/contacts");
    ASSERT_EQ(posts.size(), 2u);
    // An omitted message is sent as an explicit null, unlike the profile patch, where omitted
    // fields disappear from the body.
    EXPECT_EQ(posts[0].body, R"({"contact_pk":")" + bob + R"(","message":null})");

    const std::string carol = random_public_key();
    // A scripted reply answers one request and is then used up: the same route works again for
    // Carol a few lines below.
    server.script("POST", "/api/v1/contacts", reply(409, "already requested"));
    EXPECT_EQ(call("send_contact_request", R"({"recipientPk":")" + carol + "\"}").error(),
              "Add contact error 409 Conflict: already requested");
    // The count stays at Bob's one row, so the local row is written only when the server has
    // accepted the request.
    EXPECT_EQ(outgoing_requests().size(), 1u);
    ASSERT_TRUE(call("server_add_contact", R"({"contactPk":")" + carol + R"(","message":"hi"})"));

    // The other side lists and answers the requests addressed to it.
    auto bob_client = make_client();
    const std::string bob_token = server.login(bob);
    bob_client->session_token->set(bob_token);
    // Commands take the client from the application state, so from here on they act as Bob, with
    // his token, until the original client is put back at the end.
    state().server_client.set(bob_client);
    server.set_profile(me, {{"nickname", "Me"}, {"avatar_url", "https://a/me.png"}});
    auto requests = call("server_get_contact_requests");
    ASSERT_TRUE(requests) << requests.error();
    ASSERT_EQ(requests->size(), 2u);
    // The profile was set after the requests were posted, yet the list shows its nickname and
    // avatar. The keys follow the record's field order and a missing message appears as null.
    EXPECT_EQ((*requests)[0].dump(), R"({"from_pk":")" + me + R"(","nickname":"Me","avatar_url":"https://a/me.png","message":null})");
    ASSERT_TRUE(call("server_accept_contact", R"({"fromPk":")" + me + "\"}"));
    // One acceptance removes both entries, since they came from the same sender. That is why the
    // rejection that follows finds nothing and gets a 404.
    EXPECT_EQ(call("server_get_contact_requests")->dump(), "[]");
    EXPECT_EQ(call("server_reject_contact", R"({"fromPk":")" + me + "\"}").error(),
              R"(Reject contact error 404 Not Found: {"error":"request not found"})");
    // The path "*" matches any PUT. A success status is enough for this command, so an HTML body
    // does no harm and the answer is null.
    server.script("PUT", "*", reply(202, "<html>whatever</html>"));
    EXPECT_EQ(call("server_accept_contact", R"({"fromPk":"x"})")->dump(), "null");
    state().server_client.set(client);
}

TEST_F(SocialCommandsTest, BroadcastChannels) {
    auto created = call("server_create_channel", R"({"name":"Новости","description":"d","avatarUrl":""})");
    ASSERT_TRUE(created) << created.error();
    const std::string id = (*created)["id"];
    EXPECT_EQ((*created)["is_owner"], true);
    EXPECT_EQ(created->begin().key(), "id");

    // The creation error shows the server's reason without a status code. Other commands, such as
    // the profile update, show both.
    EXPECT_EQ(call("server_create_channel", R"({"name":"","description":"d","avatarUrl":""})").error(),
              "Create channel error: name required");
    // The status says success but the reply has no data member. It is read as null, which is not a
    // channel, so the command fails instead of handing the page an empty record.
    server.script("POST", "/api/v1/channels", reply(201, R"({"ok":true})"));
    EXPECT_EQ(call("server_create_channel", R"({"name":"n","description":"d","avatarUrl":""})").error(),
              "Parse channel data: invalid type: null, expected struct Channel");

    auto patched = call("server_patch_channel", R"({"channelId":")" + id + R"(","description":"new"})");
    ASSERT_TRUE(patched) << patched.error();
    EXPECT_EQ((*patched)["description"], "new");
    // A patch that names no field is still sent, with an empty object as its body, and counts as a
    // success.
    ASSERT_TRUE(call("server_patch_channel", R"({"channelId":")" + id + "\"}"));
    auto patches = sent("PATCH", "/api/v1/channels/" + id);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0].body, R"({"description":"new"})");
    EXPECT_EQ(patches[1].body, "{}");

    ASSERT_TRUE(call("server_post_channel", R"({"channelId":")" + id + R"(","content":"first"})"));
    auto second = call("server_post_channel", R"({"channelId":")" + id + R"(","content":"2","contentType":"image"})");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["channel_name"], "Новости");
    auto post_bodies = sent("POST", "/api/v1/channels/" + id + "/posts");
    // The first post gave no contentType, so the body must carry the default "text". The second
    // post above names "image" itself.
    EXPECT_EQ(post_bodies[0].body, R"({"content":"first","content_type":"text"})");

    auto page = call("server_get_channel_posts", R"({"channelId":")" + id + R"(","offset":0})");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 2u);
    // The newest post comes first: "2" was posted after "first". The list holds two posts, so the
    // offset of 2 below skips both and gives an empty page.
    EXPECT_EQ((*page)[0]["content"], "2");
    EXPECT_EQ(call("server_get_channel_posts", R"({"channelId":")" + id + R"(","offset":2})")->dump(), "[]");
    ASSERT_TRUE(call("server_delete_channel_post",
                     R"({"channelId":")" + id + R"(","postId":")" + std::string((*second)["id"]) + "\"}"));

    EXPECT_EQ(call("server_get_my_channels")->size(), 1u);
    // Owning a channel does not count as subscribing to it, so the list stays empty until the
    // subscribe call below.
    EXPECT_EQ(call("server_get_channels", R"({"subscribedOnly":true})")->dump(), "[]");
    ASSERT_TRUE(call("server_subscribe_channel", R"({"channelId":")" + id + "\"}"));
    // Subscribing has nothing to say beyond the path, but the request still carries an empty JSON
    // object.
    EXPECT_EQ(sent("POST", "/api/v1/channels/" + id + "/subscribe")[0].body, "{}");
    // The search text is the start of the channel's Cyrillic name, so it has to survive query
    // encoding. The count of 1 is the subscription made just above.
    auto subscribed = call("server_get_channels", R"({"subscribedOnly":true,"search":"Нов"})");
    ASSERT_EQ(subscribed->size(), 1u);
    EXPECT_EQ((*subscribed)[0]["subscriber_count"], 1);
    ASSERT_TRUE(call("server_unsubscribe_channel", R"({"channelId":")" + id + "\"}"));

    // Lists: a refused request or an unfitting element answer the empty list; a page that is
    // not JSON fails.
    server.script("GET", "/api/v1/channels", reply(401, R"({"error":"unauthorized"})"));
    EXPECT_EQ(call("server_get_channels", R"({"subscribedOnly":false})")->dump(), "[]");
    server.script("GET", "/api/v1/channels/my", reply(200, R"({"data":[{"id":"x"}]})"));
    EXPECT_EQ(call("server_get_my_channels")->dump(), "[]");
    server.script("GET", "/api/v1/channels", reply(502, "<html>bad gateway</html>"));
    auto html = call("server_get_channels", R"({"subscribedOnly":false})");
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error(), "Parse channels: error decoding response body");

    ASSERT_TRUE(call("server_delete_channel", R"({"channelId":")" + id + "\"}"));
    // The second deletion finds no channel. The text after the prefix is the raw reply body, JSON
    // included, with no status in front.
    EXPECT_EQ(call("server_delete_channel", R"({"channelId":")" + id + "\"}").error(),
              R"(Delete channel error: {"error":"channel not found"})");
}

TEST_F(SocialCommandsTest, Store) {
    auto catalogue = call("server_get_store");
    ASSERT_TRUE(catalogue) << catalogue.error();
    EXPECT_EQ(catalogue->begin().key(), "sticker_packs");
    EXPECT_EQ((*catalogue)["sticker_packs"].size(), 2u);
    EXPECT_EQ((*catalogue)["gifts"].size(), 2u);
    EXPECT_EQ((*catalogue)["my_sticker_packs"].dump(), "[]");
    // The dumped text is compared, not the number, because a numeric comparison would also accept
    // an integer 0. Prices must go out as floating-point values.
    EXPECT_EQ((*catalogue)["sticker_packs"][0]["price"].dump(), "0.0");

    auto paid = call("server_buy", R"({"itemType":"sticker_pack","itemId":"pack-dogs"})");
    ASSERT_TRUE(paid) << paid.error();
    // The server makes up the order's id, so it is taken from the answer and put back into the
    // expected text. Everything else, including the key order, is compared exactly.
    EXPECT_EQ(paid->dump(),
              std::string(R"({"id":")") + std::string((*paid)["id"]) +
                  R"(","status":"completed","amount":149.5,"currency":"RUB","type":"sticker_pack","item_id":"pack-dogs"})");
    EXPECT_EQ(sent("POST", "/api/v1/buy")[0].body, R"({"item_id":"pack-dogs","type":"sticker_pack"})");
    auto mine = call("server_get_my_stickers");
    // The purchase must show up in the buyer's own packs, so this list depends on the order
    // completed above.
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_EQ((*mine)[0]["is_purchased"], true);

    // Each failing catalogue request empties only its own list.
    server.script("GET", "/api/v1/store/gifts", reply(500, "down"));
    server.script("GET", "/api/v1/store/packs",
                  reply(200, R"([{"id":"p","name":"n","description":"d","cover_url":"c","price":1,)"
                             R"("is_free":false,"is_active":true,"stickers":[]}])"));
    auto partial = call("server_get_store");
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_EQ((*partial)["sticker_packs"].dump(), "[]");
    EXPECT_EQ((*partial)["gifts"].dump(), "[]");
    EXPECT_EQ((*partial)["my_sticker_packs"].size(), 1u);

    // The gifts: send one to a peer, who then lists it.
    const std::string bob = peer_with_chat();
    ASSERT_TRUE(call("server_send_gift", R"({"giftId":"gift-rose","toPk":")" + bob + "\"}"));
    EXPECT_EQ(sent("POST", "/api/v1/store/gifts/send")[0].body,
              R"({"gift_id":"gift-rose","message":null,"to_pk":")" + bob + "\"}");
    EXPECT_EQ(call("server_send_gift", R"({"giftId":"nope","toPk":")" + bob + "\"}").error(),
              "Send gift error 404 Not Found: gift not found");
    auto bob_client = make_client();
    // Logging Bob in again returns a token for the second client, which lets the next command list
    // the gifts from the receiver's side.
    bob_client->session_token->set(server.login(bob));
    state().server_client.set(bob_client);
    auto gifts = call("server_get_my_gifts");
    ASSERT_TRUE(gifts) << gifts.error();
    ASSERT_EQ(gifts->size(), 1u);
    EXPECT_EQ((*gifts)[0]["message"], nullptr);
    EXPECT_EQ((*gifts)[0]["gift"]["price"].dump(), "10.0");
    // The entry has no gift member. This command reports the mismatch as an error, whereas the
    // catalogue above turned an unfitting list into an empty one.
    server.script("GET", "/api/v1/store/my-gifts", reply(200, R"([{"id":"u","from_pk":"p","from_name":"n","is_visible":true,"sent_at":"t"}])"));
    EXPECT_EQ(call("server_get_my_gifts").error(), "Parse my gifts: error decoding response body");
    state().server_client.set(client);

    // An empty refusal body leaves the text ending in a colon and a space, which is kept as it is.
    server.script("POST", "/api/v1/buy", reply(402, ""));
    EXPECT_EQ(call("server_buy", R"({"itemType":"sticker_pack","itemId":"x"})").error(), "Buy error 402 Payment Required: ");
    // This command reports the status alone, so the body "no" does not appear. The empty object
    // below passes the status check but is not a list, so it fails one step later, at parsing.
    server.script("GET", "/api/v1/store/my-packs", reply(401, "no"));
    EXPECT_EQ(call("server_get_my_stickers").error(), "Get my sticker packs error: 401 Unauthorized");
    server.script("GET", "/api/v1/store/my-packs", reply(200, "{}"));
    EXPECT_EQ(call("server_get_my_stickers").error(), "Parse my sticker packs: error decoding response body");

    // Without a token: three empty lists and no request at all.
    client->session_token->set(std::nullopt);
    // The earlier steps left their requests in the server's record. Without clearing it, the check
    // for no requests could not hold.
    server.clear_requests();
    EXPECT_EQ(call("server_get_store")->dump(), R"({"sticker_packs":[],"gifts":[],"my_sticker_packs":[]})");
    EXPECT_TRUE(server.requests().empty());
    // The single list reports the missing token that the catalogue passes over silently.
    EXPECT_EQ(call("server_get_my_stickers").error(), "Not authenticated");
}

TEST_F(SocialCommandsTest, PollsPinsAndScheduledMessages) {
    const std::string bob = peer_with_chat();
    ASSERT_TRUE(call("send_nudge", R"({"recipientPk":")" + bob + "\"}"));  // makes the direct chat
    // The optional is dereferenced directly, so the nudge above has to come first: it is what
    // creates the chat between the two users.
    const std::string chat = *server.chat_between(me, bob);

    auto poll = call("server_create_poll", R"({"chatServerId":")" + chat +
                                               R"(","question":"Q?","options":["a","b","c"],"isMultiple":true,"isAnonymous":false})");
    ASSERT_TRUE(poll) << poll.error();
    EXPECT_EQ(sent("POST", "/api/v1/chats/" + chat + "/polls")[0].body,
              R"({"is_anonymous":false,"is_multiple":true,"options":["a","b","c"],"question":"Q?"})");
    const std::string poll_id = (*poll)["id"];
    auto voted = call("server_vote_poll", R"({"pollId":")" + poll_id + R"(","optionIndices":[2,0]})");
    ASSERT_TRUE(voted) << voted.error();
    EXPECT_EQ(sent("POST", "/api/v1/polls/" + poll_id + "/vote")[0].body, R"({"option_indices":[2,0]})");
    // The votes come back in the order they were sent, 2 before 0, so neither side sorts them.
    EXPECT_EQ((*voted)["my_votes"].dump(), "[2,0]");
    // The poll has three options, so the valid indices are 0 to 2 and the server refuses 7.
    EXPECT_EQ(call("server_vote_poll", R"({"pollId":")" + poll_id + R"(","optionIndices":[7]})").error(),
              "Vote poll error: bad option index");
    server.script("POST", "/api/v1/polls/" + poll_id + "/vote", reply(200, "not json"));
    EXPECT_EQ(call("server_vote_poll", R"({"pollId":")" + poll_id + R"(","optionIndices":[]})").error(),
              "Parse vote: error decoding response body");
    // This scripted reply answers whichever POST comes next. It has no data member, and for a poll
    // that gives null, where creating a channel treats the same reply as an error.
    server.script("POST", "*", reply(200, R"({"ok":true})"));
    EXPECT_EQ(call("server_create_poll", R"({"chatServerId":"c","question":"q","options":[],"isMultiple":false,"isAnonymous":true})")->dump(), "null");

    ASSERT_TRUE(call("server_pin_message", R"({"chatServerId":")" + chat + R"(","messageId":"m1"})"));
    EXPECT_EQ(server.pinned(chat), std::optional<std::string>("m1"));
    // The command must not try to decode the body here, since an empty one is not valid JSON.
    auto unpinned = call("server_unpin_message", R"({"chatServerId":")" + chat + "\"}");  // 204, empty body
    ASSERT_TRUE(unpinned) << unpinned.error();
    EXPECT_FALSE(server.pinned(chat));
    EXPECT_EQ(sent("DELETE", "/api/v1/chats/" + chat + "/pin")[0].body, "");

    // The message is placed on the server directly, because the commands used here can list and
    // delete scheduled messages but not create them.
    const std::string held = server.add_scheduled(chat, "later");
    auto list = call("server_list_scheduled", R"({"chatServerId":")" + chat + "\"}");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["content"], "later");
    EXPECT_EQ(call("server_list_scheduled", R"({"chatServerId":"nochat"})").error(),
              "List scheduled error: 404 Not Found");
    ASSERT_TRUE(call("server_delete_scheduled", R"({"chatServerId":")" + chat + R"(","schedId":")" + held + "\"}"));
    // The slash is escaped and the value stays one segment, so the request does go out and it is
    // the server that refuses it. The recorded path below confirms this.
    EXPECT_EQ(call("server_delete_scheduled", R"({"chatServerId":")" + chat + R"(","schedId":"a/b"})").error(),
              "Delete scheduled error: scheduled message not found");
    EXPECT_EQ(sent("DELETE", "/api/v1/chats/" + chat + "/scheduled/a%2Fb").size(), 1u);
}

TEST_F(SocialCommandsTest, SupportChat) {
    EXPECT_EQ(call("get_support_history")->dump(), "[]");
    ASSERT_TRUE(call("send_support_message", R"({"message":"помогите"})"));
    EXPECT_EQ(sent("POST", "/api/v1/support")[0].body, R"({"message":"помогите"})");
    auto history = call("get_support_history");
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0]["message"], "помогите");
    // The refusal comes without a reason, so nothing follows the prefix.
    EXPECT_EQ(call("send_support_message", R"({"message":""})").error(), "Send support error: ");
    server.script("GET", "/api/v1/support/my", reply(500, "boom"));
    // The history error shows the status and drops the body "boom", while the send error above is
    // made from the body.
    EXPECT_EQ(call("get_support_history").error(), "Support history error: 500 Internal Server Error");
    server.script("GET", "/api/v1/support/my", reply(200, R"({"items":[]})"));
    // The reply is JSON but has no data member. It is passed on as null, not as the empty list the
    // channel commands give.
    EXPECT_EQ(call("get_support_history")->dump(), "null");
}

// The texts of a request that went nowhere and of a reply that is not the expected JSON, as
// the page gets them: each ends with the HTTP client's own words, never with what the
// transport or the JSON reader said. The commands that go through the server connection's own
// calls (contacts, nudges) carry the same words after their action's prefix.
TEST_F(SocialCommandsTest, FailureTextsEndWithTheHttpClientsOwnWords) {
    const std::string peer = random_public_key();
    // The test relies on nothing listening on this local port, so that connecting fails at once.
    const std::string gone = "https://127.0.0.1:1";
    struct Case {
        const char* command;
        std::string args;
        std::string unsent;       // with no server at the other end
        const char* method;       // of the request answered with an HTML page, for `undecoded`
        const char* path;
        std::string undecoded;    // empty: the reply's body is not read
    };
    // The parenthesis is left open on purpose: each case adds its own path, and the search case
    // its query too, before closing it.
    const std::string unsent = "error sending request for url (" + gone;
    // A nudge first has to make the direct chat, so its failure names that step and that path. The
    // orgs and totp commands put no action in front, so their texts are the client's words alone.
    const Case cases[] = {
        {"server_search_users", R"({"query":"a b"})", "Search users failed: " + unsent + "/api/v1/users/search?q=a+b)",
         "GET", "/api/v1/users/search", "Parse search results: error decoding response body"},
        {"server_add_contact", R"({"contactPk":")" + peer + R"("})", "Add contact failed: " + unsent + "/api/v1/contacts)",
         "POST", "/api/v1/contacts", ""},
        {"send_contact_request", R"({"recipientPk":")" + peer + R"("})",
         "Add contact failed: " + unsent + "/api/v1/contacts)", "POST", "/api/v1/contacts", ""},
        {"send_nudge", R"({"recipientPk":")" + peer + R"("})",
         "Create direct chat failed: " + unsent + "/api/v1/chats/direct)", "POST", "/api/v1/chats/direct",
         "Parse chat response: error decoding response body"},
        {"server_get_orgs", "{}", unsent + "/api/v1/orgs)", "GET", "/api/v1/orgs", "error decoding response body"},
        {"server_totp_status", "{}", unsent + "/api/v1/me/2fa/status)", "GET", "/api/v1/me/2fa/status",
         "error decoding response body"},
    };
    ServerEndpoints nowhere;
    nowhere.rest_base_url = gone;
    nowhere.ca_file = server.ca_file();
    auto unreachable = new_server_client(runtime.executor(), nowhere);
    unreachable->session_token->set(std::string("t"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        state().server_client.set(unreachable);
        EXPECT_EQ(error_of(call(c.command, c.args)), c.unsent);

        state().server_client.set(client);
        // The status is 200 so that the status check passes and only decoding the page can fail.
        // Commands that do not read the body succeed with the same reply.
        server.script(c.method, c.path, reply(200, "<html><body>maintenance</body></html>"));
        auto answer = call(c.command, c.args);
        if (c.undecoded.empty()) {
            EXPECT_TRUE(answer) << answer.error();
        } else {
            EXPECT_EQ(error_of(answer), c.undecoded);
        }
    }
    state().server_client.set(client);
}

TEST_F(SocialCommandsTest, NudgesAndTypingNoticesReachThePeer) {
    const std::string bob = random_public_key();
    const std::string bob_token = server.login(bob);
    // Both users hold real sockets to the fake server: Bob's receives what the server passes on,
    // and the other later sends the queued notice in place of the writer.
    auto bob_socket = fake::TestSocket::connect(server.ws_url(), bob_token, server.ca_file());
    ASSERT_TRUE(bob_socket);
    auto my_socket = fake::TestSocket::connect(server.ws_url(), server.login(me), server.ca_file());
    ASSERT_TRUE(my_socket);
    // The nudge is passed on to open sockets, so the test waits until the server counts both
    // before sending anything.
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(bob) == 1 && server.open_sockets(me) == 1; }));

    // The link is up but nothing went to Bob yet: no chat id, no frame.
    auto queue = std::make_shared<WsQueue>(runtime.executor());
    // Typing notices go through this queue and not over HTTP. The queue and the connected flag are
    // set separately, which lets the end of the test switch off one at a time.
    client->ws_sender->with([&](auto& q) { q = queue; });
    client->ws_connected->store(true);
    const std::string typing_args = R"({"recipientPk":")" + bob + R"(","isTyping":true})";
    EXPECT_EQ(call("send_typing", typing_args)->dump(), "null");

    // Besides reaching Bob, the nudge creates the chat and makes its id known to the client, which
    // the next typing notice needs.
    ASSERT_TRUE(call("send_nudge", R"({"recipientPk":")" + bob + "\"}"));
    const std::string chat = *server.chat_between(me, bob);
    auto nudge = bob_socket->read_text();
    ASSERT_TRUE(nudge);
    auto nudge_frame = nlohmann::json::parse(*nudge);
    EXPECT_EQ(nudge_frame["type"], "message");
    EXPECT_EQ(nudge_frame["payload"]["type"], "nudge");
    EXPECT_EQ(nudge_frame["payload"]["content"], "");
    EXPECT_EQ(nudge_frame["payload"]["sender_pk"], me);
    EXPECT_EQ(sent("POST", "/api/v1/chats/" + chat + "/messages")[0].body, R"({"content":"","type":"nudge"})");

    // Now the chat is known: the notice is queued with its exact shape, and the socket's
    // writer (played here by the test) takes it to the server, which passes it to Bob.
    EXPECT_EQ(call("send_typing", R"({"recipientPk":")" + bob + R"(","isTyping":false})")->dump(), "null");
    // The first message received says is_typing false, while the notice sent before the nudge said
    // true. So the earlier one was never queued.
    auto queued = run(queue->receive());
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->kind, WsMessage::Kind::text);
    EXPECT_EQ(queued->data, R"({"payload":{"chat_id":")" + chat + R"(","is_typing":false},"type":"typing"})");
    my_socket->send_text(queued->data);
    auto typing = bob_socket->read_text();
    ASSERT_TRUE(typing);
    auto typing_frame = nlohmann::json::parse(*typing);
    EXPECT_EQ(typing_frame["type"], "typing");
    // The queued frame did not name a sender. The server adds the key of the socket's owner before
    // passing the frame on.
    EXPECT_EQ(typing_frame["payload"]["sender_pk"], me);
    EXPECT_EQ(typing_frame["payload"]["is_typing"], false);

    // Link down, or its queue closed: nothing is sent and the answer is still null.
    client->ws_connected->store(false);
    EXPECT_EQ(call("send_typing", typing_args)->dump(), "null");
    client->ws_connected->store(true);
    queue->close();
    EXPECT_EQ(call("send_typing", typing_args)->dump(), "null");
    // Receiving from the closed queue returns empty instead of waiting, and it shows that neither
    // of the last two notices was left in it.
    EXPECT_FALSE(run(queue->receive()));

    // A nudge whose chat cannot be made fails with the forwarding text and caches nothing.
    const std::string carol = random_public_key();
    server.script("POST", "/api/v1/chats/direct", reply(500, "no chats today"));
    EXPECT_EQ(call("send_nudge", R"({"recipientPk":")" + carol + "\"}").error(),
              "Create chat error 500 Internal Server Error: no chats today");
    // A remembered id after a failed creation would send later nudges to a chat that does not
    // exist, so Carol must have no entry.
    EXPECT_TRUE(client->peer_chat_ids->with([&](auto& ids) { return ids.count(carol) == 0; }));
    client->session_token->set(std::nullopt);
    EXPECT_EQ(call("send_nudge", R"({"recipientPk":")" + carol + "\"}").error(), "Not authenticated");
}

TEST_F(SocialCommandsTest, EveryCommandIsInTheTable) {
    for (const char* name :
         {"send_contact_request", "send_typing", "send_nudge", "server_add_contact", "server_search_users",
          "server_get_user", "server_update_profile", "server_accept_contact", "server_reject_contact",
          "server_get_contact_requests", "server_get_store", "server_get_my_stickers", "server_get_my_gifts",
          "server_send_gift", "server_buy", "server_get_channels", "server_get_my_channels", "server_create_channel",
          "server_patch_channel", "server_delete_channel", "server_subscribe_channel", "server_unsubscribe_channel",
          "server_get_channel_posts", "server_post_channel", "server_delete_channel_post", "get_support_history",
          "send_support_message", "server_create_poll", "server_vote_poll", "server_pin_message",
          "server_unpin_message", "server_list_scheduled", "server_delete_scheduled"}) {
        // The lookup gives null for an unknown name, so the ASSERT must come before the kind is
        // read through the pointer. The name is printed because the loop would otherwise hide
        // which command failed.
        const Command* c = table.find(name);
        ASSERT_NE(c, nullptr) << name;
        // Being async is part of the contract for all of these names, including the typing notice,
        // although it answers without waiting for a reply from the server.
        EXPECT_EQ(c->kind, CommandKind::async) << name;
    }
}

}  // namespace
}  // namespace tarnik::testing
