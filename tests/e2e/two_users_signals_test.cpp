// Live signals between two real programs through the fake relay server: call signalling,
// nudges and typing notices, and an organisation's typing notices, meeting set-up and meeting
// room broadcasts. None of these is stored; each must reach the other program's interface as
// its event, naming the sender by key, and never come back to the sender.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "e2e/two_programs.h"

namespace tarnik::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kWithin = 10s;

class TwoUsersSignals : public TwoUsersTest {
protected:
    // `from` runs `cmd`; the next `event` of `to` from now on must carry exactly `payload`.
    void expect_signal(User& from, User& to, const std::string& cmd, const Json& args, const std::string& event,
                       const Json& payload) {
        SCOPED_TRACE(from.name() + " -> " + to.name() + ": " + cmd);
        const std::size_t mark = to.event_count();
        auto sent = from.invoke(cmd, args);
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_TRUE(sent->is_null()) << sent->dump();
        auto got = to.wait_event(event, nullptr, kWithin, mark);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, payload);
    }

    // Events a user may get only from the other side: after the last step, none of them came
    // back to their own sender.
    void expect_none_echoed(const std::vector<std::pair<User*, std::string>>& own) {
        std::this_thread::sleep_for(500ms);
        for (const auto& [user, event] : own) {
            EXPECT_EQ(user->count_events(event, with("from_pk", user->public_key())), 0u)
                << user->name() << " heard its own " << event;
            EXPECT_EQ(user->count_events(event, with("sender_pk", user->public_key())), 0u)
                << user->name() << " heard its own " << event;
        }
    }
};

// The relay tells contacts when a user comes and goes, as the real server does: two programs
// connected to it show each other online, and a program that ends shows as offline.
TEST_F(TwoUsersSignals, ContactsSeeEachOtherComeAndGo) {
    const auto status_of = [](const User& who, const std::string& status) {
        return [pk = who.public_key(), status](const Json& p) {
            return p.value("pk", "") == pk && p.value("status", "") == status;
        };
    };
    ASSERT_TRUE(alice.wait_event("contact-status", status_of(bob, "online"), kWithin));
    ASSERT_TRUE(bob.wait_event("contact-status", status_of(alice, "online"), kWithin));

    const std::size_t mark = alice.event_count();
    ASSERT_TRUE(bob.stop());
    auto gone = alice.wait_event("contact-status", status_of(bob, "offline"), kWithin, mark);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(*gone, (Json{{"avatar", ""}, {"pk", bob.public_key()}, {"status", "offline"}, {"status_text", ""}}));

    // Back: each hears of the other, the one coming back of who is already there.
    const std::size_t back_mark = alice.event_count();
    ASSERT_TRUE(bob.start());
    ASSERT_TRUE(bob.wait_linked());
    EXPECT_TRUE(alice.wait_event("contact-status", status_of(bob, "online"), kWithin, back_mark));
    EXPECT_TRUE(bob.wait_event("contact-status", status_of(alice, "online"), kWithin));
}

TEST_F(TwoUsersSignals, CallSignallingReachesThePeerWithTheCallersKey) {
    const Json offer{{"type", "offer"}, {"sdp", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n"}};
    const Json answer{{"type", "answer"}, {"sdp", "v=0\r\no=- 3 4 IN IP4 127.0.0.1\r\ns=-\r\n"}};
    const Json ice_a{{"candidate", "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"},
                     {"sdpMid", "0"},
                     {"sdpMLineIndex", 0}};
    const Json ice_b{{"candidate", "candidate:2 1 udp 2122260223 127.0.0.1 50001 typ host"},
                     {"sdpMid", "0"},
                     {"sdpMLineIndex", 0}};
    const std::string a = alice.public_key(), b = bob.public_key();

    struct Step {
        User* from;
        User* to;
        std::string cmd;
        Json args;
        std::string event;
        Json payload;
    };
    const Step steps[] = {
        {&alice, &bob, "send_call_invite", {{"toPk", b}, {"callType", "video"}, {"offer", offer}}, "call-invite",
         {{"call_type", "video"}, {"data", offer}, {"from_pk", a}}},
        {&bob, &alice, "send_call_answer", {{"toPk", a}, {"answer", answer}}, "call-answer",
         {{"data", answer}, {"from_pk", b}}},
        {&alice, &bob, "send_call_ice", {{"toPk", b}, {"candidate", ice_a}}, "call-ice", {{"data", ice_a}, {"from_pk", a}}},
        {&bob, &alice, "send_call_ice", {{"toPk", a}, {"candidate", ice_b}}, "call-ice", {{"data", ice_b}, {"from_pk", b}}},
        // The end of gathering travels as a null candidate.
        {&bob, &alice, "send_call_ice", {{"toPk", a}, {"candidate", nullptr}}, "call-ice",
         {{"data", nullptr}, {"from_pk", b}}},
        {&alice, &bob, "send_call_hangup", {{"toPk", b}, {"reason", "hangup"}}, "call-hangup",
         {{"from_pk", a}, {"reason", "hangup"}}},
        // A declined audio call the other way round.
        {&bob, &alice, "send_call_invite", {{"toPk", a}, {"callType", "audio"}, {"offer", offer}}, "call-invite",
         {{"call_type", "audio"}, {"data", offer}, {"from_pk", b}}},
        {&alice, &bob, "send_call_hangup", {{"toPk", b}, {"reason", "declined"}}, "call-hangup",
         {{"from_pk", a}, {"reason", "declined"}}},
    };
    for (const auto& s : steps) expect_signal(*s.from, *s.to, s.cmd, s.args, s.event, s.payload);

    expect_none_echoed({{&alice, "call-invite"}, {&bob, "call-invite"}, {&alice, "call-ice"}, {&bob, "call-ice"},
                        {&bob, "call-answer"}, {&alice, "call-hangup"}});
    // Each signal arrived once.
    const std::pair<User*, std::map<std::string, std::size_t>> received[] = {
        {&alice, {{"call-invite", 1}, {"call-answer", 1}, {"call-ice", 2}, {"call-hangup", 0}}},
        {&bob, {{"call-invite", 1}, {"call-answer", 0}, {"call-ice", 1}, {"call-hangup", 2}}},
    };
    for (const auto& [user, counts] : received) {
        for (const auto& [event, n] : counts) EXPECT_EQ(user->count_events(event), n) << user->name() << " " << event;
    }
}

TEST_F(TwoUsersSignals, NudgesAndTypingNoticesReachThePeer) {
    for (auto [from, to] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}}) {
        SCOPED_TRACE(from->name() + " -> " + to->name());
        expect_signal(*from, *to, "send_nudge", {{"recipientPk", to->public_key()}}, "nudge",
                      {{"sender_pk", from->public_key()}});
        // The nudge went through the server chat of the two, so its id is known now and the
        // notice can name it.
        auto chat = server.chat_between(from->public_key(), to->public_key());
        ASSERT_TRUE(chat);
        for (bool typing : {true, false}) {
            expect_signal(*from, *to, "send_typing", {{"recipientPk", to->public_key()}, {"isTyping", typing}},
                          "typing", {{"chat_id", *chat}, {"is_typing", typing}, {"sender_pk", from->public_key()}});
        }
    }
    expect_none_echoed({{&alice, "nudge"}, {&bob, "nudge"}, {&alice, "typing"}, {&bob, "typing"}});
    // A nudge is a signal, not a message: neither side stores or announces one.
    EXPECT_EQ(alice.count_events("new-message"), 0u);
    EXPECT_EQ(bob.count_events("new-message"), 0u);
}

TEST_F(TwoUsersSignals, OrganisationTypingAndMeetingRoomReachTheOtherMember) {
    // Alice's organisation with Bob as a member, a team and a channel.
    auto org = alice.invoke("server_create_org",
                            {{"name", "Acme"}, {"slug", "acme"}, {"description", ""}, {"avatarUrl", ""}});
    ASSERT_TRUE(org) << org.error();
    const std::string org_id = (*org)["id"];
    auto invite = alice.invoke("server_create_org_invite", {{"orgId", org_id}, {"role", "member"}, {"expiresIn", 168}});
    ASSERT_TRUE(invite) << invite.error();
    auto joined = bob.invoke("server_join_org", {{"token", (*invite)["token"]}});
    ASSERT_TRUE(joined) << joined.error();
    ASSERT_EQ((*joined)["id"], org_id);
    auto team = alice.invoke("server_create_team",
                             {{"orgId", org_id}, {"name", "Core"}, {"description", ""}, {"isPrivate", false}});
    ASSERT_TRUE(team) << team.error();
    auto channel = alice.invoke("server_create_org_channel", {{"orgId", org_id},
                                                              {"teamId", (*team)["id"]},
                                                              {"name", "general"},
                                                              {"channelType", "general"},
                                                              {"isPrivate", false}});
    ASSERT_TRUE(channel) << channel.error();
    const std::string channel_id = (*channel)["id"];
    const std::string a = alice.public_key(), b = bob.public_key();

    expect_signal(alice, bob, "server_send_org_typing",
                  {{"orgId", org_id}, {"channelId", channel_id}, {"isTyping", true}, {"nickname", "Алиса"}},
                  "org-typing", {{"channel_id", channel_id}, {"is_typing", true}, {"nickname", "Алиса"}, {"sender_pk", a}});
    expect_signal(bob, alice, "server_send_org_typing",
                  {{"orgId", org_id}, {"channelId", channel_id}, {"isTyping", false}, {"nickname", "Боб"}},
                  "org-typing", {{"channel_id", channel_id}, {"is_typing", false}, {"nickname", "Боб"}, {"sender_pk", b}});

    // Alice starts a meeting: Bob hears of it and joins; Alice hears of the join.
    std::size_t mark = bob.event_count();
    auto meeting = alice.invoke("server_start_meeting", {{"orgId", org_id}, {"channelId", channel_id}});
    ASSERT_TRUE(meeting) << meeting.error();
    const std::string meeting_id = (*meeting)["id"];
    auto update_of = [](const std::string& type) {
        return [type](const Json& p) { return p.value("type", "") == type; };
    };
    auto started = bob.wait_event("org-meeting-update", update_of("org_meeting_started"), kWithin, mark);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["payload"]["id"], meeting_id);
    EXPECT_EQ((*started)["payload"]["created_by"], a);

    mark = alice.event_count();
    auto in = bob.invoke("server_join_meeting", {{"orgId", org_id}, {"meetingId", meeting_id}});
    ASSERT_TRUE(in) << in.error();
    auto join = alice.wait_event("org-meeting-update", update_of("org_meeting_join"), kWithin, mark);
    ASSERT_TRUE(join) << join.error();
    EXPECT_EQ((*join)["payload"]["id"], meeting_id);
    ASSERT_EQ((*join)["payload"]["participants"].size(), 2u);
    EXPECT_EQ((*join)["payload"]["participants"][1]["user_pk"], b);

    // The connection set-up between the two, each signal naming its sender.
    const Json offer{{"type", "offer"}, {"sdp", "v=0 meeting offer"}};
    const Json answer{{"type", "answer"}, {"sdp", "v=0 meeting answer"}};
    const Json ice{{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
    struct Signal {
        User* from;
        User* to;
        const char* kind;
        Json data;
    };
    const Signal signals[] = {
        {&alice, &bob, "offer", offer},
        {&bob, &alice, "answer", answer},
        {&alice, &bob, "ice", ice},
        {&bob, &alice, "ice", ice},
    };
    for (const auto& s : signals) {
        const std::string type = std::string("org_meeting_") + s.kind;
        expect_signal(*s.from, *s.to, "server_send_meeting_signal",
                      {{"orgId", org_id},
                       {"meetingId", meeting_id},
                       {"signalType", s.kind},
                       {"toPk", s.to->public_key()},
                       {"data", s.data}},
                      "org-meeting-signal",
                      {{"payload", {{"data", s.data}, {"from_pk", s.from->public_key()}, {"meeting_id", meeting_id}}},
                       {"type", type}});
    }

    // The meeting room's broadcasts, as the room sends them: each reaches the other side once
    // as "org-meeting", stamped by the server with the meeting and the sender's key.
    struct Broadcast {
        User* from;
        User* to;
        const char* type;
        Json payload;
    };
    const Broadcast broadcasts[] = {
        {&alice, &bob, "org_meeting_hand", {{"raised", true}}},
        {&bob, &alice, "org_meeting_hand", {{"raised", false}}},
        {&alice, &bob, "org_meeting_reaction", {{"emoji", "🎉"}}},
        {&bob, &alice, "org_meeting_reaction", {{"emoji", "👏"}}},
        {&alice, &bob, "org_meeting_chat", {{"text", "слышно?"}, {"from_pk", a}, {"from_name", "Алиса"}}},
        {&bob, &alice, "org_meeting_chat", {{"text", "да, отлично"}, {"from_pk", b}, {"from_name", "Боб"}}},
    };
    std::vector<std::pair<User*, Json>> heard;
    for (const auto& s : broadcasts) {
        Json relayed = s.payload;
        relayed["from_pk"] = s.from->public_key();
        relayed["meeting_id"] = meeting_id;
        const Json event{{"payload", relayed}, {"type", s.type}};
        expect_signal(*s.from, *s.to, "server_send_meeting_broadcast",
                      {{"orgId", org_id}, {"meetingId", meeting_id}, {"msgType", s.type}, {"payload", s.payload}},
                      "org-meeting", event);
        heard.emplace_back(s.to, event);
    }

    // Bob leaves, then Alice ends the meeting.
    mark = alice.event_count();
    auto left = bob.invoke("server_leave_meeting", {{"orgId", org_id}, {"meetingId", meeting_id}});
    ASSERT_TRUE(left) << left.error();
    auto leave = alice.wait_event("org-meeting-update", update_of("org_meeting_leave"), kWithin, mark);
    ASSERT_TRUE(leave) << leave.error();
    EXPECT_EQ((*leave)["payload"]["participants"].size(), 1u);
    mark = bob.event_count();
    auto ended = alice.invoke("server_end_meeting", {{"orgId", org_id}, {"meetingId", meeting_id}});
    ASSERT_TRUE(ended) << ended.error();
    auto end = bob.wait_event("org-meeting-update", update_of("org_meeting_ended"), kWithin, mark);
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ((*end)["payload"]["ended"], true);

    expect_none_echoed({{&alice, "org-typing"}, {&bob, "org-typing"}});
    for (User* user : {&alice, &bob}) {
        for (const char* event : {"org-meeting-signal", "org-meeting"}) {
            EXPECT_EQ(user->count_events(event, [&](const Json& p) {
                          return p["payload"].value("from_pk", "") == user->public_key();
                      }),
                      0u)
                << user->name() << " heard its own " << event;
        }
        // Each broadcast of the other side arrived once, and nothing else did.
        EXPECT_EQ(user->count_events("org-meeting"), 3u) << user->name();
    }
    for (const auto& [user, event] : heard) {
        EXPECT_EQ(user->count_events("org-meeting", [&](const Json& p) { return p == event; }), 1u)
            << user->name() << " " << event.dump();
    }
}

TEST_F(TwoUsersSignals, ACallSignalWithTheLinkDownSaysSoAndTheLinkComesBack) {
    auto off = alice.invoke("server_disconnect");
    ASSERT_TRUE(off) << off.error();
    auto down = alice.wait_linked(false, 5s);
    ASSERT_TRUE(down) << down.error();

    const std::string b = bob.public_key();
    const std::pair<std::string, Json> calls[] = {
        {"send_call_invite", {{"toPk", b}, {"callType", "audio"}, {"offer", {{"type", "offer"}, {"sdp", "v=0"}}}}},
        {"send_call_answer", {{"toPk", b}, {"answer", {{"type", "answer"}, {"sdp", "v=0"}}}}},
        {"send_call_ice", {{"toPk", b}, {"candidate", nullptr}}},
        {"send_call_hangup", {{"toPk", b}, {"reason", "hangup"}}},
    };
    for (const auto& [cmd, args] : calls) {
        auto refused = alice.invoke(cmd, args);
        ASSERT_FALSE(refused) << cmd << " answered " << refused->dump();
        EXPECT_EQ(refused.error(), "Not connected to server") << cmd;
    }

    // Connected again, the next invitation goes through, and only that one reaches Bob.
    auto on = alice.invoke("server_connect", Json::object(), 15s);
    ASSERT_TRUE(on) << on.error();
    auto up = alice.wait_linked(true, 15s);
    ASSERT_TRUE(up) << up.error();
    const Json offer{{"type", "offer"}, {"sdp", "v=0 again"}};
    expect_signal(alice, bob, "send_call_invite", {{"toPk", b}, {"callType", "audio"}, {"offer", offer}},
                  "call-invite", {{"call_type", "audio"}, {"data", offer}, {"from_pk", alice.public_key()}});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(bob.count_events("call-invite"), 1u);
    EXPECT_EQ(bob.count_events("call-answer") + bob.count_events("call-ice") + bob.count_events("call-hangup"), 0u);
}

}  // namespace
}  // namespace tarnik::test
