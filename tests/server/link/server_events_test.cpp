// The server-event dispatcher over tables of frames: what each becomes, and that bad frames
// become nothing.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "crypto/envelope.h"
#include "crypto/identity.h"
#include "server/link/server_events.h"
#include "support/server_test_support.h"

namespace tarnik::testing {
namespace {

// Keeps the two kinds of output apart, each in the order it came; the order between an event and a
// peer message isn't recorded.
struct Outcome {
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<PeerMessage> peers;
};

// The sinks capture out by reference, so this relies on the dispatcher calling them before it
// returns. A state that gets parked shows up as an empty Outcome. The table tests pass no guard,
// so pacing can't affect them.
Outcome dispatch(std::string_view text, FloodGuard* guard = nullptr) {
    Outcome out;
    FrameSinks sinks{[&](const std::string& e, const nlohmann::json& p) { out.events.emplace_back(e, p); },
                     [&](PeerMessage m) { out.peers.push_back(std::move(m)); }};
    dispatch_server_frame(text, sinks, guard);
    return out;
}

// Both key pairs are new on each call and are gone afterwards, so nobody can open the result. That
// is enough here because the dispatcher only needs an envelope that parses. Compare against the
// text of the same call, not a second one.
std::string valid_envelope_text() {
    auto sender = generate_key_pair();
    auto recipient = generate_key_pair();
    auto env = encrypt_message(sender, public_key_text(recipient), as_bytes(std::string_view("hi")));
    return serialize_encrypted_message(*env);
}

TEST(ServerEvents, FramesThatBecomeEvents) {
    struct Case {
        std::string frame;
        std::string event;
        nlohmann::json payload;
    };
    const auto P = [](const char* text) { return nlohmann::json::parse(text); };
    // Many payloads pass unchanged, whatever JSON type they are: 5, null and "x" come out as they
    // went in. Where types share one event, as org_meeting_hand and org_meeting_chat do, the whole
    // frame is the payload, so the receiver can still read the type. Presence is rebuilt: user_pk
    // becomes pk, a missing status becomes offline, and the avatar "a" comes out empty. A relayed
    // gift keeps its payload whole, but a nudge is reduced to sender_pk. The last row is the array
    // form, type first and payload second.
    const std::vector<Case> cases{
        {R"({"type":"read","payload":{"chat_id":"c","extra":[1]}})", "read-receipt-server", P(R"({"chat_id":"c","extra":[1]})")},
        {R"({"type":"gift","payload":5})", "gift-received", 5},
        {R"({"type":"typing","payload":null})", "typing", nullptr},
        {R"({"type":"call_ice","payload":{"a":1}})", "call-ice", P(R"({"a":1})")},
        {R"({"type":"call_invite","payload":{"from_pk":"K","a":1}})", "call-invite", P(R"({"a":1,"from_pk":"K"})")},
        {R"({"type":"call_answer","payload":{"a":1}})", "call-answer", P(R"({"a":1})")},
        {R"({"type":"call_hangup","payload":{"a":1}})", "call-hangup", P(R"({"a":1})")},
        {R"({"type":"pin_update","payload":[]})", "pin-update", nlohmann::json::array()},
        {R"({"type":"poll_update","payload":{}})", "poll-update", nlohmann::json::object()},
        {R"({"type":"org_message","payload":{}})", "org-message", nlohmann::json::object()},
        {R"({"type":"org_calendar_rsvp","payload":"x"})", "org-calendar-rsvp", "x"},
        {R"({"type":"org_task_deleted","payload":{"id":1}})", "org-task-update", P(R"({"payload":{"id":1},"type":"org_task_deleted"})")},
        {R"({"type":"org_meeting_offer","payload":1})", "org-meeting-signal", P(R"({"payload":1,"type":"org_meeting_offer"})")},
        {R"({"type":"org_meeting_ended","payload":null})", "org-meeting-update", P(R"({"payload":null,"type":"org_meeting_ended"})")},
        // The meeting room's hands, reactions and chat lines reach the room as "org-meeting".
        {R"({"type":"org_meeting_hand","payload":{"raised":true}})", "org-meeting", P(R"({"payload":{"raised":true},"type":"org_meeting_hand"})")},
        {R"({"type":"org_meeting_chat","payload":{"text":"hi"}})", "org-meeting", P(R"({"payload":{"text":"hi"},"type":"org_meeting_chat"})")},
        {R"({"type":"presence","payload":{"user_pk":"K","avatar":"a"}})", "contact-status", P(R"({"avatar":"","pk":"K","status":"offline","status_text":""})")},
        {R"({"type":"presence","payload":{"user_pk":"K","status":"away"}})", "contact-status", P(R"({"avatar":"","pk":"K","status":"away","status_text":""})")},
        {R"({"type":"message","payload":{"sender_pk":"K","type":"gift","x":1}})", "gift-received", P(R"({"sender_pk":"K","type":"gift","x":1})")},
        {R"({"type":"message","payload":{"sender_pk":"K","type":"nudge"}})", "nudge", P(R"({"sender_pk":"K"})")},
        {R"(  ["typing",{"c":1}]  )", "typing", P(R"({"c":1})")},
    };
    for (const auto& c : cases) {
        auto out = dispatch(c.frame);
        ASSERT_EQ(out.events.size(), 1u) << c.frame;
        EXPECT_EQ(out.events[0].first, c.event) << c.frame;
        EXPECT_EQ(out.events[0].second, c.payload) << c.frame;
        EXPECT_TRUE(out.peers.empty());
    }
}

TEST(ServerEvents, FramesThatBecomePeerMessages) {
    const std::string env = valid_envelope_text();
    // The envelope travels as a string inside the JSON, so dump() escapes its quotes here and it
    // has to be parsed a second time when it is taken out.
    auto out = dispatch(nlohmann::json{{"type", "message"}, {"payload", {{"sender_pk", "K"}, {"content", env}}}}.dump());
    ASSERT_EQ(out.peers.size(), 1u);
    const auto* direct = std::get_if<DirectMessage>(&out.peers[0]);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(encrypted_message_to_value(direct->envelope), nlohmann::json::parse(env));
    // "file" and any other kind travel the same way.
    out = dispatch(nlohmann::json{{"type", "message"}, {"payload", {{"sender_pk", "K"}, {"content", env}, {"type", "file"}}}}.dump());
    ASSERT_EQ(out.peers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<DirectMessage>(out.peers[0]));

    // A sticker takes its URL from content and needs no sticker_id; its content isn't parsed as an
    // envelope.
    out = dispatch(R"({"type":"message","payload":{"sender_pk":"K","type":"sticker","content":"https://s/1.png"}})");
    ASSERT_EQ(out.peers.size(), 1u);
    const auto* sticker = std::get_if<StickerMessage>(&out.peers[0]);
    ASSERT_NE(sticker, nullptr);
    EXPECT_EQ(sticker->sender_pk, "K");
    EXPECT_EQ(sticker->sticker_id, std::nullopt);
    EXPECT_EQ(sticker->sticker_url, "https://s/1.png");
    // A sticker id that is no text counts as none; a text one is kept.
    out = dispatch(R"({"type":"message","payload":{"sender_pk":"K","type":"sticker","sticker_id":7}})");
    ASSERT_EQ(out.peers.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<StickerMessage>(out.peers[0]));
    EXPECT_EQ(std::get<StickerMessage>(out.peers[0]).sticker_id, std::nullopt);
    // Without content the URL is empty text and the message still goes out, so a receiver can get
    // a sticker with neither id nor URL.
    EXPECT_EQ(std::get<StickerMessage>(out.peers[0]).sticker_url, "");
    out = dispatch(R"({"type":"message","payload":{"sender_pk":"K","type":"sticker","sticker_id":"s7","content":"u"}})");
    ASSERT_EQ(out.peers.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<StickerMessage>(out.peers[0]));
    EXPECT_EQ(std::get<StickerMessage>(out.peers[0]).sticker_id, std::optional<std::string>("s7"));

    // The two passes give {"from_pk":"K","nickname":null} and {"from_pk":"K"}: a null nickname and
    // a missing one get the same default name.
    for (const char* nick : {R"(,"nickname":null)", ""}) {
        out = dispatch(std::string(R"({"type":"contact_request","payload":{"from_pk":"K")") + nick + "}}");
        ASSERT_EQ(out.peers.size(), 1u);
        const auto* request = std::get_if<ContactRequestMessage>(&out.peers[0]);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->nickname, "Неизвестный");
        EXPECT_EQ(request->sender_pk, "K");
    }
    // An empty nickname is still text, so it is kept and the default isn't used.
    out = dispatch(R"({"type":"contact_request","payload":{"from_pk":"K","nickname":""}})");
    ASSERT_EQ(out.peers.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ContactRequestMessage>(out.peers[0]));
    EXPECT_EQ(std::get<ContactRequestMessage>(out.peers[0]).nickname, "");

    // An acceptance goes to the messaging layer (which stores the contact) and then becomes
    // its event.
    out = dispatch(R"({"type":"contact_accept","payload":{"from_pk":"K"}})");
    ASSERT_EQ(out.peers.size(), 1u);
    const auto* accept = std::get_if<ContactAcceptMessage>(&out.peers[0]);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->from_pk, "K");
    // Unlike a request, an acceptance without a nickname gets empty text and no default name;
    // from_pk reappears in the event as pk.
    EXPECT_EQ(accept->nickname, "");
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].first, "contact-accepted");
    EXPECT_EQ(out.events[0].second, nlohmann::json({{"nickname", ""}, {"pk", "K"}}));
}

// A frame is read once: a relayed direct message comes out of the reading with its envelope,
// which is what the dispatch of the same frame hands on; every other frame has none.
TEST(ServerEvents, ReadingAFrameTakesARelayedMessageApartOnce) {
    const std::string env = valid_envelope_text();
    auto frame = read_server_frame(
        nlohmann::json{{"type", "message"}, {"payload", {{"sender_pk", "K"}, {"content", env}}}}.dump());
    ASSERT_TRUE(frame);
    DirectMessage* direct = relayed_direct_message(*frame);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->envelope, *parse_encrypted_message(env));
    Outcome out;
    FrameSinks sinks{[&](const std::string& e, const nlohmann::json& p) { out.events.emplace_back(e, p); },
                     [&](PeerMessage m) { out.peers.push_back(std::move(m)); }};
    // Copied before the frame is moved away, because direct points into that frame and mustn't be
    // read after the move.
    const EncryptedMessage expected = direct->envelope;
    dispatch_server_frame(std::move(*frame), sinks);
    ASSERT_EQ(out.peers.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<DirectMessage>(out.peers[0]));
    EXPECT_EQ(std::get<DirectMessage>(out.peers[0]).envelope, expected);

    // Each of these reads well as a frame but has no direct message in it: a sticker, content that
    // isn't an envelope, a message without a sender, and two other frame types. The null result
    // must therefore not be taken for a failed read.
    for (const char* other : {R"({"type":"message","payload":{"sender_pk":"K","type":"sticker","content":"u"}})",
                              R"({"type":"message","payload":{"sender_pk":"K","content":"plain prose"}})",
                              R"({"type":"message","payload":{"content":"x"}})",
                              R"({"type":"typing","payload":{"sender_pk":"K"}})",
                              R"({"type":"contact_request","payload":{"from_pk":"K"}})"}) {
        auto read = read_server_frame(other);
        ASSERT_TRUE(read) << other;
        EXPECT_EQ(relayed_direct_message(*read), nullptr) << other;
    }
    EXPECT_FALSE(read_server_frame("not json"));
    EXPECT_FALSE(read_server_frame(R"({"type":5,"payload":{}})"));
}

TEST(ServerEvents, BadFramesBecomeNothingAndOnlyUnknownTypesAreLogged) {
    LogCapture log(log::server());
    log::server().set_level(spdlog::level::debug);
    const std::string env = valid_envelope_text();
    auto tampered = nlohmann::json::parse(env);
    tampered["signature"] = "AAAA";
    // The groups are text that isn't one JSON value, frames of the wrong shape, unknown types, and
    // known types whose payload lacks what it needs. Some rows look almost right: the doubled type
    // key makes the frame invalid although both values are known, Typing fails because the match
    // is case-sensitive, typingx because it isn't a prefix match, and {"version":1} because it is
    // JSON but no envelope. The 200 nested brackets and the invalid UTF-8 bytes must be refused
    // without an exception getting out.
    const std::vector<std::string> frames{
        "",
        "not json",
        R"({"type":"ping"})",
        R"({"payload":{}})",
        R"({"type":5,"payload":{}})",
        R"({"type":"typing","type":"read","payload":{}})",
        R"({"type":"typing","payload":{}} x)",
        R"(["typing"])",
        std::string(200, '[') + std::string(200, ']'),
        R"({"type":"ping","payload":null})",
        R"({"type":"Typing","payload":{}})",
        R"({"type":"typingx","payload":{}})",
        R"({"type":"org_nothing","payload":{}})",
        R"({"type":"presence","payload":{"user_pk":""}})",
        R"({"type":"presence","payload":"K"})",
        R"({"type":"contact_accept","payload":{"from_pk":5}})",
        R"({"type":"contact_request","payload":{}})",
        R"({"type":"message","payload":{"type":"gift","sender_pk":""}})",
        R"({"type":"message","payload":{"content":"plain prose","sender_pk":"K"}})",
        R"({"type":"message","payload":{"content":"{\"version\":1}","sender_pk":"K"}})",
        R"({"type":"message","payload":[1,2]})",
        nlohmann::json{{"type", "message"}, {"payload", {{"content", env}}}}.dump(),
        "\xff\xfe{}",
    };
    for (const auto& f : frames) {
        auto out = dispatch(f);
        EXPECT_TRUE(out.events.empty()) << f;
        EXPECT_TRUE(out.peers.empty()) << f;
    }
    // An envelope that does not verify still reaches the handler, which checks it (the
    // dispatcher does not open envelopes); that check is tested with the handler.
    auto out = dispatch(nlohmann::json{{"type", "message"}, {"payload", {{"sender_pk", "K"}, {"content", tampered.dump()}}}}.dump());
    EXPECT_EQ(out.peers.size(), 1u);

    std::vector<std::string> unknown;
    for (const auto& line : log.lines()) {
        if (line.find("Unknown server WS event: ") != std::string::npos) unknown.push_back(line);
    }
    // The list is exact and in table order. The ping rows are absent from it, so a ping is a known
    // type that is ignored silently, and org_nothing shows that the org_ prefix alone doesn't make
    // a type known.
    EXPECT_EQ(unknown, (std::vector<std::string>{"debug|Unknown server WS event: Typing",
                                                 "debug|Unknown server WS event: typingx",
                                                 "debug|Unknown server WS event: org_nothing"}));
    log::server().set_level(spdlog::level::warn);
}

// States over the limit are parked, the latest per sender; every other frame passes whole.
TEST(ServerEvents, FloodOfStatesIsPacedKeepingTheLatestWhileOtherFramesAllPass) {
    ManualClock clock;
    // The 20 is how many states pass at once before parking starts, and the 3 is how many may be
    // parked.
    FloodGuard guard(clock, FloodGuard::Limits{10, 20, 3});
    const auto typing = [](const std::string& from, int n) {
        return nlohmann::json{{"type", "typing"},
                              {"payload", {{"chat_id", "c"}, {"is_typing", n % 2 == 0}, {"n", n}, {"sender_pk", from}}}}
            .dump();
    };
    const auto presence = [](const std::string& who, const char* status) {
        return nlohmann::json{{"type", "presence"}, {"payload", {{"status", status}, {"user_pk", who}}}}.dump();
    };
    std::size_t emitted = 0;
    // A sends 0 to 49 and B 50 to 99. The first 20 go out, A's 20 to 49 overwrite each other in
    // one slot, and B finds no tokens left and fills a second, which gives 20 emitted and 2
    // parked.
    for (int i = 0; i < 100; ++i) emitted += dispatch(typing(i < 50 ? "A" : "B", i), &guard).events.size();
    EXPECT_EQ(emitted, 20u);
    EXPECT_EQ(guard.parked(), 2u);  // A's and B's latest
    emitted = 0;
    // Presence gets 20 through although typing has just used up its own tokens and no time has
    // passed, so the two types are counted apart. U1's states 20 to 29 share the third slot, and
    // the last, online, stays in it.
    for (int i = 0; i < 30; ++i) emitted += dispatch(presence("U1", i == 29 ? "online" : "away"), &guard).events.size();
    EXPECT_EQ(emitted, 20u);
    // The parked set is bounded: a fourth sender's state over the limit is dropped.
    EXPECT_TRUE(dispatch(presence("U2", "online"), &guard).events.empty());
    // U1's slot together with A's and B's makes three, so U2 found no room; dropping it leaves the
    // parked ones alone.
    EXPECT_EQ(guard.parked(), 3u);

    // Frames that are not states all pass, in order, however many.
    std::vector<int> order;
    for (int i = 0; i < 500; ++i) {
        const auto type = i % 2 ? "read" : "org_message";
        // Binding the loop to a member of the temporary Outcome keeps the whole Outcome alive
        // until the loop ends.
        for (auto& [event, payload] : dispatch(nlohmann::json{{"type", type}, {"payload", {{"n", i}}}}.dump(), &guard).events) {
            EXPECT_EQ(event, i % 2 ? "read-receipt-server" : "org-message");
            order.push_back(payload["n"].get<int>());
        }
    }
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    std::size_t requests = 0;
    for (int i = 0; i < 100; ++i) {
        requests += dispatch(R"({"type":"contact_request","payload":{"from_pk":"K"}})", &guard).peers.size();
    }
    EXPECT_EQ(requests, 100u);

    std::vector<std::pair<std::string, nlohmann::json>> released;
    const auto release = [&] {
        guard.release([&](const std::string& e, const nlohmann::json& p) { released.emplace_back(e, p); });
    };
    release();
    EXPECT_TRUE(released.empty()) << "no time has passed";
    clock.advance(std::chrono::seconds(1));
    release();
    // Release follows the order in which the senders were parked: A with 49, then B with 99, then
    // U1 with its last status.
    ASSERT_EQ(released.size(), 3u);
    EXPECT_EQ(released[0].second["n"], 49);
    EXPECT_EQ(released[1].second["n"], 99);
    EXPECT_EQ(released[2].first, "contact-status");
    EXPECT_EQ(released[2].second["status"], "online");
    EXPECT_EQ(guard.parked(), 0u);
    // With tokens left, a state goes out at once again.
    EXPECT_EQ(dispatch(typing("A", 100), &guard).events.size(), 1u);
}

// A state parked for a sender is never overtaken by that sender's next one: the newer one
// takes its place, and what is released is the newest.
TEST(ServerEvents, ParkedStateIsReplacedNotOvertaken) {
    ManualClock clock;
    FloodGuard guard(clock, FloodGuard::Limits{1, 1, 8});
    const auto org_typing = [](bool on) {
        return nlohmann::json{{"type", "org_typing"},
                              {"payload", {{"channel_id", "ch"}, {"is_typing", on}, {"sender_pk", "A"}}}}
            .dump();
    };
    EXPECT_EQ(dispatch(org_typing(true), &guard).events.size(), 1u);
    EXPECT_TRUE(dispatch(org_typing(false), &guard).events.empty());
    clock.advance(std::chrono::seconds(5));
    // Tokens are there again, but A's parked state goes first: this one replaces it.
    EXPECT_TRUE(dispatch(org_typing(true), &guard).events.empty());
    std::vector<nlohmann::json> released;
    guard.release([&](const std::string& e, const nlohmann::json& p) {
        EXPECT_EQ(e, "org-typing");
        released.push_back(p);
    });
    // Three states went in: true was sent at once, false was parked, and the second true replaced
    // it. So one comes out, and false is never seen.
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0]["is_typing"], true);
}

}  // namespace
}  // namespace tarnik::testing
