// The fake relay server itself: its login really checks Ed25519 signatures, its sockets
// refuse bad tokens, relay pushed frames and record what clients send, and an outage ends
// every connection while the server's state lives on.
#include <map>

#include <openssl/evp.h>

#include "server/transport/forwarding.h"
#include "support/server_test_support.h"

namespace tarnik::testing {
namespace {

using fake::Reply;
using namespace std::chrono_literals;

// One freshly generated key pair, owned through the raw OpenSSL pointer and freed with the object.
// A copy would hold the same pointer and free it a second time, so keep one instance and pass it
// by reference, as the login lambda does.
struct Ed25519Key {
    Ed25519Key() {
        // Ed25519 has no curve or size to choose, so key generation needs nothing set between init
        // and keygen. The context is only a tool for making the key and can be freed at once.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~Ed25519Key() { EVP_PKEY_free(key); }
    std::string public_b58() const {
        // A raw Ed25519 public key is 32 bytes. n goes in as the room available and comes back as
        // the length written, which is what gets encoded.
        unsigned char raw[32];
        std::size_t n = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &n);
        return base58_encode(ByteView(raw, n));
    }
    // Signs the message in one call and returns the 64-byte signature as 128 hex digits. The login
    // test passes it the decoded challenge bytes, not their hex text.
    std::string sign_hex(const Bytes& msg) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // The digest argument must stay null: Ed25519 does its own hashing, and OpenSSL refuses a
        // digest named here.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        unsigned char sig[64];
        std::size_t n = sizeof sig;
        EVP_DigestSign(ctx, sig, &n, msg.data(), msg.size());
        EVP_MD_CTX_free(ctx);
        return hex_encode(ByteView(sig, n));
    }
    // Must start as null: EVP_PKEY_keygen allocates a new key only when the pointer it is given is
    // null. Member initialisers run before the constructor body, so this holds there.
    EVP_PKEY* key = nullptr;
};

using FakeServerTest = ServerTest;

// A POST that passes no session token, as the login routes are called before one exists. Arguments
// are taken by value so that the coroutine frame owns them while the request is suspended, even
// after the caller's temporaries are gone.
asio::awaitable<HttpResult> post(std::shared_ptr<ServerClient> c, std::string path, nlohmann::json body) {
    std::string method = "POST";
    co_return co_await c->request(std::move(method), std::move(path), std::move(body), std::nullopt);
}

TEST_F(FakeServerTest, ChallengeLoginChecksTheSignature) {
    Ed25519Key key;
    auto client = make_client(endpoints_for(server));
    // One full login: fetch a challenge, sign it, send it back. Each run makes two requests, a
    // count the replay at the end of the test relies on.
    auto login = [&](bool tamper) -> HttpResult {
        auto challenge = pool.run(post(client, "/api/v1/auth/challenge", {{"public_key", key.public_b58()}}));
        EXPECT_EQ(challenge->status, 200);
        const std::string text = nlohmann::json::parse(challenge->body)["challenge"];
        Bytes bytes = hex_decode(text).value();
        // Flips the lowest bit of the first byte, so 0xa4 would become 0xa5. The original text is
        // still what gets sent, so the signature is well formed but belongs to a different
        // message, and only real verification can tell.
        if (tamper) bytes[0] ^= 1;
        return pool.run(post(client, "/api/v1/auth/verify",
                             {{"challenge", text}, {"public_key", key.public_b58()}, {"signature", key.sign_hex(bytes)}}));
    };
    auto refused = login(true);
    EXPECT_EQ(refused->status, 401);
    auto ok = login(false);
    ASSERT_EQ(ok->status, 200);
    const std::string token = nlohmann::json::parse(ok->body)["token"];

    // The token opens the authenticated routes and the socket.
    client->session_token->set(token);
    EXPECT_TRUE(pool.run(add_server_contact(client, random_public_key(), std::nullopt)));
    EXPECT_TRUE(fake::TestSocket::connect(server.ws_url(), token, server.ca_file()));

    // A challenge answers once.
    auto again = pool.run(post(client, "/api/v1/auth/verify", nlohmann::json::parse(server.requests().at(3).body)));
    EXPECT_EQ(again->status, 401);
}

TEST_F(FakeServerTest, SocketsRefuseBadTokensAndScriptedUpgrades) {
    std::string error;
    EXPECT_FALSE(fake::TestSocket::connect(server.ws_url(), "wrong", server.ca_file(), &error));
    EXPECT_FALSE(error.empty());
    const std::string token = server.login(me);
    // A scripted reply is used up by one request: the next upgrade gets the 503 although its token
    // is good, and the one after it connects with the same token.
    server.script("GET", "/ws", Reply{503, "later"});
    EXPECT_FALSE(fake::TestSocket::connect(server.ws_url(), token, server.ca_file()));
    EXPECT_TRUE(fake::TestSocket::connect(server.ws_url(), token, server.ca_file()));
    auto upgrades = server.requests_to("GET", "/ws");
    // Refused upgrades are recorded too: the bad token, the scripted 503, then the success at
    // index 2, whose query shows how the token travels.
    ASSERT_EQ(upgrades.size(), 3u);
    EXPECT_EQ(upgrades[2].query, "token=" + token);
}

TEST_F(FakeServerTest, SocketsCarryFramesBothWays) {
    auto first = fake::TestSocket::connect(server.ws_url(), server.login(me), server.ca_file());
    auto second = fake::TestSocket::connect(server.ws_url(), server.login(me), server.ca_file());
    ASSERT_TRUE(first && second);
    // A pushed frame goes to the sockets the server has registered at that moment, so wait until
    // it counts both before pushing.
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me) == 2; }));
    server.push_frame(me, R"({"type":"ping","payload":null})");
    server.push_frame(me, R"({"type":"typing","payload":{}})");
    // Both sockets belong to one user, so each must get its own copy of both frames, in the order
    // they were pushed.
    for (auto* s : {first.get(), second.get()}) {
        EXPECT_EQ(s->read_text(), R"({"type":"ping","payload":null})");
        EXPECT_EQ(s->read_text(), R"({"type":"typing","payload":{}})");
    }
    first->send_text(R"({"payload":{"to":"x"},"type":"call_invite"})");
    // Sending returns before the server has necessarily read the frame, so poll for it instead of
    // checking at once.
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.received_frames().size() == 1; }));
    EXPECT_EQ(server.received_frames()[0].public_key, me);
    EXPECT_EQ(server.received_frames()[0].text, R"({"payload":{"to":"x"},"type":"call_invite"})");
    first.reset();
    EXPECT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me) == 1; }));
}

TEST_F(FakeServerTest, CallSignalsGoToTheNamedUserWithTheCallersKey) {
    const std::string bob = random_public_key();
    auto mine = fake::TestSocket::connect(server.ws_url(), server.login(me), server.ca_file());
    auto bobs = fake::TestSocket::connect(server.ws_url(), server.login(bob), server.ca_file());
    ASSERT_TRUE(mine && bobs);
    ASSERT_TRUE(fake::FakeServer::wait_for([&] { return server.open_sockets(me) == 1 && server.open_sockets(bob) == 1; }));

    // The payload serves twice: with to_pk added it is what the caller sends, with from_pk added
    // it is what Bob must receive.
    struct Case {
        const char* type;
        nlohmann::json payload;  // without to_pk
    };
    const Case cases[] = {
        {"call_invite", {{"call_type", "video"}, {"data", {{"sdp", "v=0"}, {"type", "offer"}}}}},
        {"call_answer", {{"data", {{"sdp", "v=0"}, {"type", "answer"}}}}},
        {"call_ice", {{"data", nullptr}}},
        {"call_hangup", {{"reason", "declined"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        nlohmann::json sent = c.payload;
        sent["to_pk"] = bob;
        mine->send_text(nlohmann::json{{"payload", sent}, {"type", c.type}}.dump());
        auto got = bobs->read_text();
        ASSERT_TRUE(got);
        nlohmann::json relayed = c.payload;
        relayed["from_pk"] = me;
        // Compared as parsed JSON, so key order does not matter. A hangup sent as reason
        // "declined" plus to_pk must arrive as reason "declined" plus from_pk, with to_pk gone;
        // the null data of call_ice must survive as null.
        EXPECT_EQ(nlohmann::json::parse(*got), (nlohmann::json{{"payload", relayed}, {"type", c.type}}));
    }

    // Without a readable to_pk a signal goes nowhere; the next good one is the next Bob reads,
    // and the caller never hears their own signals back.
    for (const char* bad : {R"({"type":"call_ice","payload":{"data":1}})", R"({"type":"call_ice","payload":{"to_pk":5}})",
                            R"({"type":"call_ice","payload":"x"})"}) {
        mine->send_text(bad);
    }
    mine->send_text(R"({"type":"call_hangup","payload":{"reason":"hangup","to_pk":")" + bob + "\"}}");
    // A single read covers all three bad signals: frames arrive in order, so had one been relayed,
    // it would be read here in place of the hangup.
    auto next = bobs->read_text();
    ASSERT_TRUE(next);
    EXPECT_EQ(nlohmann::json::parse(*next)["payload"], (nlohmann::json{{"from_pk", me}, {"reason", "hangup"}}));
    EXPECT_FALSE(mine->read_text(200ms));
}

// A meeting room's raised hands, reactions and chat lines go to the meeting's other
// participants, stamped with the meeting and the sender's key whatever the sender wrote there;
// nobody outside the meeting hears them, and a broadcast the server refuses reaches no one.
TEST_F(FakeServerTest, MeetingBroadcastsReachTheOtherParticipantsOnly) {
    using nlohmann::json;
    // One client acts for all four users; the token given with each request decides who is
    // calling.
    auto client = make_client(endpoints_for(server));
    const std::string bob = random_public_key(), carol = random_public_key(), dave = random_public_key();
    std::map<std::string, std::string> tokens;
    for (const auto& pk : {me, bob, carol, dave}) tokens[pk] = server.login(pk);
    auto call = [&](const std::string& who, const std::string& method, const std::string& path,
                    const json& body) -> std::pair<int, json> {
        auto r = pool.run(client->request(method, "/api/v1/" + path, body, tokens.at(who)));
        EXPECT_TRUE(r) << method << " " << path;
        if (!r) return {0, json()};
        // Parsing without exceptions turns an empty or non-JSON body into a discarded value, so
        // callers that need just the status still get it. A failed transport gives status 0
        // instead.
        return {r->status, json::parse(r->body, nullptr, false)};
    };
    // An organisation of `owner` with `members`, a channel and a meeting `owner` started.
    auto meeting_of = [&](const std::string& owner, const std::vector<std::string>& members) {
        // Each step needs the id returned by the one before: organisation, then team, then
        // channel, then meeting. Members join in between, each with an invite of their own.
        const std::string org = call(owner, "POST", "orgs", {{"name", "Acme"}, {"slug", "acme"}}).second["data"]["id"];
        for (const auto& pk : members) {
            const json invite = call(owner, "POST", "orgs/" + org + "/invites", {{"expires_in", 1}}).second["data"];
            EXPECT_EQ(call(pk, "POST", "orgs/join", {{"token", invite["token"]}}).first, 200);
        }
        const std::string team =
            call(owner, "POST", "orgs/" + org + "/teams", {{"name", "Core"}, {"is_private", false}}).second["data"]["id"];
        const std::string channel = call(owner, "POST", "orgs/" + org + "/channels",
                                         {{"name", "general"}, {"team_id", team}, {"type", "general"}})
                                        .second["data"]["id"];
        const std::string meeting =
            call(owner, "POST", "orgs/" + org + "/channels/" + channel + "/meetings", json::object()).second["data"]["id"];
        return std::pair{org, meeting};
    };
    // Carol is a member of the organisation but stays out of the meeting; Dave has his own.
    const auto [org, meeting] = meeting_of(me, {bob, carol});
    // This organisation has the same name and slug as the first, so the ids alone tell the two
    // apart.
    const auto [other_org, other_meeting] = meeting_of(dave, {});
    const std::string in_meeting = "orgs/" + org + "/meetings/" + meeting;
    ASSERT_EQ(call(bob, "POST", in_meeting + "/join", json::object()).first, 200);

    // Sockets open now, so the frames of the set-up above went nowhere.
    std::map<std::string, std::unique_ptr<fake::TestSocket>> sockets;
    for (const auto& pk : {me, bob, carol, dave}) {
        sockets[pk] = fake::TestSocket::connect(server.ws_url(), tokens[pk], server.ca_file());
        ASSERT_TRUE(sockets[pk]);
    }
    ASSERT_TRUE(fake::FakeServer::wait_for([&] {
        return server.open_sockets(me) + server.open_sockets(bob) + server.open_sockets(carol) +
                   server.open_sockets(dave) ==
               4;
    }));

    // payload is what the sender posts; relayed is what must come out, without from_pk and
    // meeting_id, which the loop adds from the real sender and meeting.
    struct Sent {
        std::string from, to, type;
        json payload, relayed;
    };
    const Sent sent[] = {
        {me, bob, "org_meeting_hand", {{"raised", true}}, {{"raised", true}}},
        {bob, me, "org_meeting_hand", {{"raised", false}}, {{"raised", false}}},
        {me, bob, "org_meeting_reaction", {{"emoji", "🎉"}}, {{"emoji", "🎉"}}},
        {bob, me, "org_meeting_reaction", {{"emoji", "👍"}}, {{"emoji", "👍"}}},
        {bob, me, "org_meeting_chat", {{"text", "привет"}, {"from_pk", bob}, {"from_name", "Боб"}},
         {{"text", "привет"}, {"from_name", "Боб"}}},
        // A sender naming someone else, or another meeting, is named by the server as they are.
        {me, bob, "org_meeting_chat", {{"text", "hi"}, {"from_pk", carol}, {"from_name", "Carol"}, {"meeting_id", "x"}},
         {{"text", "hi"}, {"from_name", "Carol"}}},
    };
    for (const auto& s : sent) {
        SCOPED_TRACE(s.type + " " + s.payload.dump());
        auto [status, reply] = call(s.from, "POST", in_meeting + "/broadcast", {{"payload", s.payload}, {"type", s.type}});
        EXPECT_EQ(status, 200) << reply.dump();
        auto got = sockets[s.to]->read_text();
        ASSERT_TRUE(got);
        json relayed = s.relayed;
        relayed["from_pk"] = s.from;
        relayed["meeting_id"] = meeting;
        EXPECT_EQ(json::parse(*got), (json{{"payload", relayed}, {"type", s.type}}));
    }

    // Refused: the server answers with an error and relays nothing.
    auto broadcast = [](const std::string& type, const json& payload) {
        return json{{"payload", payload}, {"type", type}};
    };
    // A body that is valid in itself, so where it is refused the cause is the path or the sender.
    const json hand = broadcast("org_meeting_hand", {{"raised", true}});
    struct Refused {
        const char* what;
        std::string from, path;
        json body;
        int status;
    };
    // A meeting that can't be found through the organisation in the path gives 404, as does an
    // organisation the sender is not in; a sender outside the meeting or an unfit body gives 400.
    const Refused refused[] = {
        {"unknown meeting", me, "orgs/" + org + "/meetings/meet-none/broadcast", hand, 404},
        {"meeting of another organisation", me, "orgs/" + org + "/meetings/" + other_meeting + "/broadcast", hand, 404},
        {"organisation of which the sender is no member", me,
         "orgs/" + other_org + "/meetings/" + other_meeting + "/broadcast", hand, 404},
        {"member outside the meeting", carol, in_meeting + "/broadcast", hand, 400},
        {"not a broadcast type", me, in_meeting + "/broadcast", broadcast("org_meeting_ended", json::object()), 400},
        {"a signal type", me, in_meeting + "/broadcast", broadcast("org_meeting_offer", json::object()), 400},
        {"no payload", me, in_meeting + "/broadcast", json{{"type", "org_meeting_hand"}}, 400},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        // Only the status is checked here. That nothing was relayed shows later, when the next
        // frame on each socket is read.
        EXPECT_EQ(call(r.from, "POST", r.path, r.body).first, r.status);
    }
    // Bob has left: his broadcasts are refused, and mine reach no one.
    ASSERT_EQ(call(bob, "POST", in_meeting + "/leave", json::object()).first, 200);
    // Takes one frame off the user's socket and gives its type, so the order of these calls
    // matters. The marker keeps a missing frame readable in the failure message.
    auto next_type = [&](const std::string& pk) {
        auto frame = sockets[pk]->read_text();
        return frame ? json::parse(*frame).value("type", "") : "(nothing)";
    };
    // My next frame being Bob's leave shows that my own broadcasts were not echoed and no refused
    // one got through. For Carol it is the first frame at all, so she heard none of the broadcasts
    // either.
    EXPECT_EQ(next_type(me), "org_meeting_leave");
    EXPECT_EQ(next_type(carol), "org_meeting_leave");
    EXPECT_EQ(call(bob, "POST", in_meeting + "/broadcast", hand).first, 400);
    // Having no one left to hear it is not an error: the host is still a participant, so the
    // broadcast is accepted.
    EXPECT_EQ(call(me, "POST", in_meeting + "/broadcast", hand).first, 200);
    // Once ended, the meeting takes none at all.
    ASSERT_EQ(call(me, "POST", in_meeting + "/end", json::object()).first, 200);
    // The host could broadcast a moment ago, so 410 comes from the meeting having ended and
    // differs from the 400 for a sender outside it.
    EXPECT_EQ(call(me, "POST", in_meeting + "/broadcast", hand).first, 410);

    // Nothing more reached anyone: the only frames left are the end of the meeting, to the
    // members other than its host.
    EXPECT_EQ(next_type(bob), "org_meeting_ended");
    EXPECT_EQ(next_type(carol), "org_meeting_ended");
    const std::map<std::string, std::string> names{{me, "me"}, {bob, "bob"}, {carol, "carol"}, {dave, "dave"}};
    // Silence can only be shown by waiting, so each socket is given 300 ms. Dave's must have
    // stayed empty throughout; the names replace random keys in a failure message.
    for (const auto& [pk, socket] : sockets) EXPECT_EQ(socket->read_text(300ms), std::nullopt) << names.at(pk);
}

TEST_F(FakeServerTest, AnOutageEndsEveryConnectionAndKeepsTheState) {
    const std::string token = server.login(me);
    auto client = logged_in_client();
    auto socket = fake::TestSocket::connect(server.ws_url(), token, server.ca_file());
    ASSERT_TRUE(socket);
    auto contact = [&] { return pool.run(add_server_contact(client, random_public_key(), std::nullopt)); };
    ASSERT_TRUE(contact()) << "a kept-alive connection is open now";
    // The client made before the outage is used again after it, so the server has to return on the
    // same port.
    const auto port = server.port();

    server.go_down();
    EXPECT_TRUE(fake::FakeServer::wait_for([&] { return socket->closed(); }));
    EXPECT_EQ(server.open_sockets(me), 0u);
    EXPECT_FALSE(fake::TestSocket::connect(server.ws_url(), token, server.ca_file()));
    EXPECT_FALSE(contact()) << "the kept-alive connection ended too";
    server.push_frame(me, R"({"type":"ping","payload":null})");  // dropped

    server.come_up();
    EXPECT_EQ(server.port(), port);
    auto again = fake::TestSocket::connect(server.ws_url(), token, server.ca_file());
    ASSERT_TRUE(again) << "the session outlived the outage";
    EXPECT_TRUE(contact());
    // The contacts added before and after the outage; the attempt made while the server was down
    // never reached it.
    EXPECT_EQ(server.contact_requests().size(), 2u);
    server.push_frame(me, R"({"type":"typing","payload":{}})");
    // The first frame read is the one pushed after the return, so the ping pushed during the
    // outage was not kept for later.
    EXPECT_EQ(again->read_text(), R"({"type":"typing","payload":{}})");
}

TEST_F(FakeServerTest, FramesForAnOfflineUserAreDroppedOrHeld) {
    // A second server beside the fixture's, which runs with its own options. Sessions belong to
    // one server, so the user logs in to each separately.
    fake::FakeServer holding(fake::FakeServer::Options{.hold_for_offline = true});
    const std::string first = R"({"type":"ping","payload":null})";
    const std::string second = R"({"type":"typing","payload":{}})";
    for (auto* s : {&server, &holding}) {
        // The user has no socket on either server yet, so both get the same two frames while the
        // user is offline and differ only in what they do with them.
        s->push_frame(me, first);
        s->push_frame(me, second);
    }
    auto dropped = fake::TestSocket::connect(server.ws_url(), server.login(me), server.ca_file());
    auto held = fake::TestSocket::connect(holding.ws_url(), holding.login(me), holding.ca_file());
    ASSERT_TRUE(dropped && held);
    EXPECT_EQ(held->read_text(), first);
    EXPECT_EQ(held->read_text(), second);
    EXPECT_EQ(dropped->read_text(std::chrono::milliseconds(300)), std::nullopt);

    // Once handed over, they are gone: the next socket gets none of them.
    auto next = fake::TestSocket::connect(holding.ws_url(), holding.login(me), holding.ca_file());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->read_text(std::chrono::milliseconds(300)), std::nullopt);
}

}  // namespace
}  // namespace tarnik::testing
