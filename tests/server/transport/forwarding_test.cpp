// Forwarding through the server's direct chats, server contacts and groups, against the fake
// relay server.
#include <chrono>
#include <functional>

#include "server/transport/forwarding.h"
#include "server/transport/link_state.h"
#include "support/server_test_support.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;
using fake::Reply;

// Runs the forwarding calls against a fake relay server and checks what the caller gets back,
// which requests the server saw and which chat ids the client keeps. A message takes two requests:
// a POST to /api/v1/chats/direct yields the chat id, then a POST to that chat's messages carries
// the text. The id is cached per peer, so later messages skip the first request. The calls are
// coroutines that pool.run drives to their result. A scripted reply answers one matching request
// and must be set before the call it is meant for; afterwards the fake's own routes answer again.
class ForwardingTest : public ServerTest {
protected:
    // gtest builds a new fixture for each test, so no chat id carries over from one test to the
    // next.
    std::shared_ptr<ServerClient> client = logged_in_client();
    std::string peer = random_public_key();

    // Copies the id out inside the callback, so no reference into the shared map outlives with().
    // An unknown peer gives nullopt, which lets tests compare the result directly with the
    // optional from server.chat_between.
    std::optional<std::string> cached(const std::string& pk) {
        return client->peer_chat_ids->with([&](auto& ids) -> std::optional<std::string> {
            auto it = ids.find(pk);
            return it == ids.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
    }
    // Counts from the start of the server, not from the last call, so expected numbers include the
    // requests of earlier steps in the same test.
    std::size_t count(const std::string& method, const std::string& path) {
        return server.requests_to(method, path).size();
    }
};

// Each status-style call of this feature, with its four texts.
struct CallCase {
    const char* name;
    const char* path;  // the request that is scripted
    // Wraps lambdas and group_status alike, since each returns an awaitable Status.
    std::function<asio::awaitable<Status>(std::shared_ptr<ServerClient>, std::string)> call;
    // Only the start of the error is compared with this, and likewise with parse_prefix;
    // status_text and missing_text must match in full.
    const char* send_failure_prefix;
    const char* status_text;   // for a 404 "nope" reply
    const char* parse_prefix;  // null when the reply body is ignored
    const char* missing_text;  // for {"x":1}, null when nothing is read
};

// Fits create_server_group into the table: it yields a group id where the other calls yield a
// Status, so the id is dropped and only the error is passed on.
asio::awaitable<Status> group_status(std::shared_ptr<ServerClient> c, std::string member) {
    // (g++ 12 cannot keep brace or string-literal temporaries alive across a co_await.)
    std::vector<std::string> members{member};
    std::string name = "G", local_id = "local-1";
    auto r = co_await create_server_group(std::move(name), std::move(members), std::move(local_id), std::move(c));
    if (!r) co_return fail(r.error());
    co_return Status{};
}

// Puts each call through four replies: a closed connection, a 404, a 200 that is not JSON, and a
// 200 whose JSON lacks the id. The first two rows make the same call but script different requests
// of it, so the second row gets past the lookup and fails at the post.
TEST_F(ForwardingTest, StatusStyleTextsOfEveryCall) {
    const CallCase cases[] = {
        {"direct chat", "/api/v1/chats/direct",
         [](auto c, auto p) { return send_server_chat_message(c, p, "hi", "text"); }, "Create direct chat failed: ",
         "Create chat error 404 Not Found: nope", "Parse chat response: ", "No chat id in response"},
        {"post message", "/api/v1/chats/c1/messages",
         [](auto c, auto p) { return send_server_chat_message(c, p, "hi", "text"); }, "Send message failed: ",
         "Send message error 404 Not Found: nope", nullptr, nullptr},
        {"add contact", "/api/v1/contacts", [](auto c, auto p) { return add_server_contact(c, p, std::nullopt); },
         "Add contact failed: ", "Add contact error 404 Not Found: nope", nullptr, nullptr},
        {"create group", "/api/v1/chats/group", group_status, "Create group: ", "Create group error: nope",
         "Parse group: ", "No group id in response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&] {
            // The lookup must hand out c1, because the "post message" row scripts the path
            // /api/v1/chats/c1/messages.
            server.set_next_chat_id("c1");
            auto fresh = logged_in_client();  // no cached chat id, so each case starts alike
            return pool.run(c.call(fresh, random_public_key()));
        };
        // Every connection closes unanswered, the client's one retry included.
        server.set_hostile(fake::Hostile::hang_up, c.path);
        auto sent = run();
        // Must be off again before the scripted replies below, which need connections that are
        // answered.
        server.set_hostile(fake::Hostile::none);
        ASSERT_FALSE(sent);
        // rfind with position 0 tests for a prefix without searching the rest of the text.
        EXPECT_EQ(sent.error().rfind(c.send_failure_prefix, 0), 0u) << sent.error();

        // In the "post message" row this 404 is final, because the chat id was looked up within
        // the same call and did not come from the cache.
        server.script("POST", c.path, Reply{404, "nope"});
        EXPECT_EQ(run().error(), c.status_text);

        server.script("POST", c.path, Reply{200, "not json"});
        auto parsed = run();
        if (c.parse_prefix) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().rfind(c.parse_prefix, 0), 0u) << parsed.error();
        } else {
            EXPECT_TRUE(parsed);  // the body of a 2xx reply is not read
        }

        // Valid JSON, so parsing succeeds and the failure comes from reading the id. Calls that
        // ignore the body still succeed.
        server.script("POST", c.path, Reply{200, R"({"x":1})"});
        auto missing = run();
        if (c.missing_text) {
            EXPECT_EQ(missing.error(), c.missing_text);
        } else {
            EXPECT_TRUE(missing);
        }
        server.forget_chat("c1");
    }
}

// The token is checked before any connection is opened: the handshake count of 0 shows more than
// the empty request list, which a connection without a request would also leave.
TEST_F(ForwardingTest, WithoutTokenNothingIsSent) {
    auto anonymous = make_client(endpoints_for(server));
    EXPECT_EQ(pool.run(send_server_chat_message(anonymous, peer, "hi", "text")).error(), "Not authenticated");
    EXPECT_EQ(pool.run(add_server_contact(anonymous, peer, std::nullopt)).error(), "Not authenticated");
    EXPECT_EQ(pool.run(create_server_group("G", {peer}, "g", anonymous)).error(), "Not authenticated");
    EXPECT_EQ(pool.run(forward_text_to_server(anonymous, peer, "hi")).error(), "Not authenticated");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(server.tls_handshakes(), 0u);
}

TEST_F(ForwardingTest, FirstMessageFindsTheChatThenOnlyPosts) {
    auto sock = fake::TestSocket::connect(server.ws_url(), server.login(peer), server.ca_file());
    ASSERT_TRUE(sock);
    // Waits until the server itself counts the socket; a message posted earlier might find no
    // socket to be delivered to.
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(peer) == 1; }));

    ASSERT_TRUE(pool.run(send_server_chat_message(client, peer, "first", "text")));
    auto chat = server.chat_between(me, peer);
    ASSERT_TRUE(chat);
    // Both sides are optionals, so this also fails if the id was never cached.
    EXPECT_EQ(cached(peer), chat);
    ASSERT_TRUE(pool.run(send_server_chat_message(client, peer, "second", "sticker")));

    std::vector<fake::Request> reqs;
    for (auto& r : server.requests()) {
        if (r.method == "POST") reqs.push_back(r);
    }
    // One lookup and two posts: the second message takes its chat id from the cache.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].path, "/api/v1/chats/direct");
    // The raw string ends at the first )" so R"({"peer_pk":")" stands for {"peer_pk":" and the key
    // and the closing "} are appended to it.
    EXPECT_EQ(reqs[0].body, R"({"peer_pk":")" + peer + R"("})");
    EXPECT_EQ(reqs[1].path, "/api/v1/chats/" + *chat + "/messages");
    EXPECT_EQ(reqs[1].body, R"({"content":"first","type":"text"})");
    EXPECT_EQ(reqs[2].body, R"({"content":"second","type":"sticker"})");
    for (const auto& r : reqs) {
        EXPECT_EQ(r.header("authorization"), "Bearer " + *client->session_token->get());
        EXPECT_EQ(r.header("content-type"), "application/json");
    }

    // The peer's socket gets each post as the "message" frame.
    auto frame = sock->read_text();
    ASSERT_TRUE(frame);
    auto f = nlohmann::json::parse(*frame);
    EXPECT_EQ(f["type"], "message");
    EXPECT_EQ(f["payload"]["sender_pk"], me);
    EXPECT_EQ(f["payload"]["content"], "first");
    EXPECT_EQ(f["payload"]["type"], "text");
    // Frames arrive in the order of the posts, so the next one read belongs to the sticker.
    auto second = sock->read_text();
    ASSERT_TRUE(second);
    EXPECT_EQ(nlohmann::json::parse(*second)["payload"]["type"], "sticker");
}

// Left as it is, the slash in "a/b c" would split the id into two path segments. Encoded, it stays
// one: the slash becomes %2F and the space %20.
TEST_F(ForwardingTest, ChatIdWithSlashIsOneEncodedSegment) {
    server.set_next_chat_id("a/b c");
    ASSERT_TRUE(pool.run(send_server_chat_message(client, peer, "hi", "text")));
    EXPECT_EQ(count("POST", "/api/v1/chats/a%2Fb%20c/messages"), 1u);
}

TEST_F(ForwardingTest, DirectChatReplyWithoutStringIdCachesNothing) {
    // Three ways to lack a string id: no such member, a number in its place, and an array that
    // merely contains the text "id".
    for (const char* body : {R"({"chat":"c1"})", R"({"id":5})", R"(["id"])"}) {
        server.script("POST", "/api/v1/chats/direct", Reply{200, body});
        EXPECT_EQ(pool.run(send_server_chat_message(client, peer, "hi", "text")).error(), "No chat id in response");
        EXPECT_FALSE(cached(peer));
    }
}

// Only a 404 casts doubt on the cached id. After a 500 the id stays, so the third message posts
// straight away and the lookup count remains 1.
TEST_F(ForwardingTest, FailedPostKeepsTheCachedId) {
    ASSERT_TRUE(pool.run(send_server_chat_message(client, peer, "one", "text")));
    // Dereferencing is fine here because the send asserted above has stored the id.
    const auto chat = *cached(peer);
    server.script("POST", "/api/v1/chats/" + chat + "/messages", Reply{500, "boom"});
    EXPECT_EQ(pool.run(send_server_chat_message(client, peer, "two", "text")).error(),
              "Send message error 500 Internal Server Error: boom");
    EXPECT_EQ(cached(peer), chat);
    ASSERT_TRUE(pool.run(send_server_chat_message(client, peer, "three", "text")));
    EXPECT_EQ(count("POST", "/api/v1/chats/direct"), 1u);
}

// Message "two" posts into the cached chat, gets a 404, looks the chat up again and posts into the
// new one, all within one call.
TEST_F(ForwardingTest, StaleCachedChatIsLookedUpAgainOnce) {
    ASSERT_TRUE(pool.run(send_server_chat_message(client, peer, "one", "text")));
    const auto old_chat = *cached(peer);
    server.forget_chat(old_chat);  // the server no longer knows it: posts answer 404

    ASSERT_TRUE(pool.run(send_server_chat_message(client, peer, "two", "text")));
    const auto new_chat = server.chat_between(me, peer);
    ASSERT_TRUE(new_chat);
    EXPECT_NE(*new_chat, old_chat);
    EXPECT_EQ(cached(peer), new_chat);
    EXPECT_EQ(count("POST", "/api/v1/chats/direct"), 2u);
    // Message "one" and the first attempt at "two" both went to the old chat.
    EXPECT_EQ(count("POST", "/api/v1/chats/" + old_chat + "/messages"), 2u);
    EXPECT_EQ(count("POST", "/api/v1/chats/" + *new_chat + "/messages"), 1u);

    // Only once: when the new chat also answers 404, that is the outcome.
    server.forget_chat(*new_chat);
    // Fixing the next id in advance makes the path of the repeated post known, so that its 404 can
    // be scripted.
    server.set_next_chat_id("c-next");
    server.script("POST", "/api/v1/chats/c-next/messages", Reply{404, "gone"});
    EXPECT_EQ(pool.run(send_server_chat_message(client, peer, "three", "text")).error(),
              "Send message error 404 Not Found: gone");
    // One lookup for each of the three messages; a second repeat for "three" would make it 4.
    EXPECT_EQ(count("POST", "/api/v1/chats/direct"), 3u);
}

// The server's direct chats belong to the identity that made them, and the server refuses
// (403) a message that another identity posts into one. A disconnect keeps them for the same
// identity; the end of the identity's session (sign-out, another identity) forgets them.
TEST_F(ForwardingTest, ChatIdsLastAsLongAsTheIdentitysSession) {
    struct Case {
        const char* what;
        // Passed to end_server_session as its second argument.
        bool identity_ends;
        bool kept;
    };
    const Case cases[] = {
        {"disconnect", false, true},
        {"sign-out or another identity", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto own = logged_in_client();
        ASSERT_TRUE(pool.run(send_server_chat_message(own, peer, "от прежней", "text")));
        ASSERT_TRUE(own->peer_chat_ids->with([&](auto& ids) { return ids.count(peer) == 1; }));
        // Must be read before the session ends: remember_chat_id below needs the number of the
        // ended session to play a lookup that finishes too late.
        const std::uint64_t ended = current_session(*own);
        end_server_session(*own, c.identity_ends);
        EXPECT_EQ(own->peer_chat_ids->with([&](auto& ids) { return ids.count(peer) == 1; }), c.kept);
        // A chat that a lookup of the ended session finds afterwards is not kept either.
        remember_chat_id(*own, ended, "late-peer", "late-chat");
        EXPECT_TRUE(own->peer_chat_ids->with([&](auto& ids) { return ids.count("late-peer") == 0; }));
    }

    // After a change of identity the peer the former one wrote to gets the new one's message.
    auto own = logged_in_client();
    auto sock = fake::TestSocket::connect(server.ws_url(), server.login(peer), server.ca_file());
    ASSERT_TRUE(sock);
    ASSERT_TRUE(pool.run(send_server_chat_message(own, peer, "от прежней", "text")));
    // Takes the former identity's frame off the socket, so that the next read returns the new
    // identity's message.
    ASSERT_TRUE(sock->read_text(5s));
    const std::string former_chat = server.chat_between(me, peer).value();
    // A baseline rather than a fixed number, since the loop above also sent messages from the same
    // identity to this peer.
    const std::size_t former_posts = count("POST", "/api/v1/chats/" + former_chat + "/messages");
    end_server_session(*own, true);
    const std::string next = random_public_key();
    // The client object stays the same and only the token changes, so a chat id left in the cache
    // would lead the next message into the former identity's chat.
    own->session_token->set(server.login(next));
    auto sent = pool.run(send_server_chat_message(own, peer, "от новой", "text"));
    ASSERT_TRUE(sent) << sent.error();
    auto frame = sock->read_text(5s);
    ASSERT_TRUE(frame);
    const auto payload = nlohmann::json::parse(*frame)["payload"];
    EXPECT_EQ(payload["sender_pk"], next);
    EXPECT_EQ(payload["content"], "от новой");
    EXPECT_NE(payload["chat_id"], former_chat);
    EXPECT_EQ(count("POST", "/api/v1/chats/" + former_chat + "/messages"), former_posts)
        << "nothing posted into the former chat";
}

// The counterpart of the stale chat case: the id comes from a lookup in this very call, so a
// repeat would gain nothing. The lookup count stays 1 and the 404 reaches the caller.
TEST_F(ForwardingTest, FreshChatAnswering404IsNotLookedUpAgain) {
    server.set_next_chat_id("c9");
    server.script("POST", "/api/v1/chats/c9/messages", Reply{404, "nope"});
    EXPECT_EQ(pool.run(send_server_chat_message(client, peer, "hi", "text")).error(),
              "Send message error 404 Not Found: nope");
    EXPECT_EQ(count("POST", "/api/v1/chats/direct"), 1u);
}

// A missing message is sent as an explicit null and the member is not left out.
TEST_F(ForwardingTest, AddServerContactSendsNullMessage) {
    auto sock = fake::TestSocket::connect(server.ws_url(), server.login(peer), server.ca_file());
    ASSERT_TRUE(sock);
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(peer) == 1; }));
    ASSERT_TRUE(pool.run(add_server_contact(client, peer, std::nullopt)));
    ASSERT_TRUE(pool.run(add_server_contact(client, peer, std::string("привет"))));
    auto reqs = server.requests_to("POST", "/api/v1/contacts");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, R"({"contact_pk":")" + peer + R"(","message":null})");
    EXPECT_EQ(reqs[1].body, R"({"contact_pk":")" + peer + R"(","message":"привет"})");
    auto frame = sock->read_text();
    ASSERT_TRUE(frame);
    EXPECT_EQ(nlohmann::json::parse(*frame)["type"], "contact_request");
    EXPECT_EQ(nlohmann::json::parse(*frame)["payload"]["from_pk"], me);
}

TEST_F(ForwardingTest, CreateServerGroupReadsIdOrDataId) {
    const std::string other = random_public_key();
    auto made = pool.run(create_server_group("Друзья", {peer, other}, "local-1", client));
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(server.groups().size(), 1u);
    EXPECT_EQ(*made, server.groups()[0].id);
    // The local id is not in the body; it shows up only in the log line checked below.
    EXPECT_EQ(server.requests_to("POST", "/api/v1/chats/group")[0].body,
              R"({"members":[")" + peer + R"(",")" + other + R"("],"name":"Друзья"})");

    server.script("POST", "/api/v1/chats/group", Reply{200, R"({"data":{"id":"g1"}})"});
    EXPECT_EQ(*pool.run(create_server_group("G", {peer}, "local-2", client)), "g1");

    // Capturing starts after the two successful calls, so the list checked at the end covers the
    // failing one alone.
    LogCapture log(log::app());
    // A top-level id of the wrong type is an error. The usable data.id beside it is not taken as a
    // fallback.
    server.script("POST", "/api/v1/chats/group", Reply{200, R"({"id":5,"data":{"id":"g1"}})"});
    EXPECT_EQ(pool.run(create_server_group("G", {peer}, "local-3", client)).error(), "No group id in response");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|Server create_group failed for local-3: No group id in response"});
}

// Three calls fail on the same 503, yet only two lines are logged: forward_text_quietly returns
// the failure without logging it. Comparing the whole list also shows that the message text does
// not reach the log.
TEST_F(ForwardingTest, ForwardTasksReturnAndLogTheirOutcome) {
    LogCapture log(log::app());
    server.script("POST", "/api/v1/chats/direct", Reply{503, "busy"});
    auto s = pool.run(forward_text_to_server(client, peer, "secret text"));
    EXPECT_EQ(s.error(), "Create chat error 503 Service Unavailable: busy");
    server.script("POST", "/api/v1/chats/direct", Reply{503, "busy"});
    EXPECT_FALSE(pool.run(forward_text_quietly(client, peer, "auto reply")));
    server.script("POST", "/api/v1/chats/direct", Reply{503, "busy"});
    EXPECT_FALSE(pool.run(retry_outbox_via_server(client, peer, "payload", "file")));
    // The scripted replies are used up, so this lookup succeeds and caches the chat, which the
    // file call then reuses.
    EXPECT_TRUE(pool.run(forward_sticker_to_server(client, peer, "https://s/1.webp")));
    EXPECT_TRUE(pool.run(forward_file_to_server(client, peer, "{}", "file")));

    const std::vector<std::string> expected{
        "warning|Server message send error: Create chat error 503 Service Unavailable: busy",
        "warning|Outbox retry failed: Create chat error 503 Service Unavailable: busy"};
    EXPECT_EQ(log.lines(), expected);
    auto posts = server.requests_to("POST", "/api/v1/chats/" + *cached(peer) + "/messages");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].body, R"({"content":"https://s/1.webp","type":"sticker"})");
    EXPECT_EQ(posts[1].body, R"({"content":"{}","type":"file"})");
}

// Outcomes stand at the index of their member, and a refused member does not stop those after it.
TEST_F(ForwardingTest, GroupFanOutGoesOnAfterAFailedMember) {
    LogCapture log(log::app());
    const std::string a = random_public_key(), c = random_public_key();
    const std::string bad = "not-a-key";  // the server refuses a chat with it
    auto outcomes = pool.run(fan_out_group_text(client, {{a, "to a"}, {bad, "to bad"}, {c, "to c"}}));
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0]);
    EXPECT_EQ(outcomes[1].error(), R"(Create chat error 400 Bad Request: {"error":"bad peer key"})");
    EXPECT_TRUE(outcomes[2]);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|Group msg send error to not-a-key: " +
                                                    outcomes[1].error()});
    auto reqs = server.requests();
    // Members a and c take a lookup and a post each, the bad key only a lookup: 2 + 1 + 2. The
    // posts are therefore at index 1 and 4.
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[1].body, R"({"content":"to a","type":"text"})");
    EXPECT_EQ(reqs[4].body, R"({"content":"to c","type":"text"})");
}

}  // namespace
}  // namespace tarnik::testing
