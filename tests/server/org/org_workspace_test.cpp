// Two members of one organisation on the fake relay server: what one does through the
// commands reaches the other's socket, and each frame becomes the interface event the
// views listen for.
#include <gtest/gtest.h>

#include "org_fixture.h"
#include "server/org/org_events.h"
#include "server/transport/ws_queue.h"

namespace tarnik::testing {
namespace {

using nlohmann::json;

// Calls org_frame_event directly, with no server or socket. Every case gets the same payload, so a
// case can differ only in the event name and in whether the frame type travels along.
TEST(OrgFrameEvents, EachFrameTypeBecomesItsEvent) {
    const json payload{{"id", "x"}, {"channel_id", "c"}};
    struct Case {
        const char* type;
        const char* event;
        // Typed events are the ones where several frame types share one event name: three task
        // types become org-task-update, for example. The type kept beside the payload is then what
        // lets a view tell a created task from a deleted one.
        bool typed;  // {"payload", "type"} rather than the payload itself
    };
    const Case cases[] = {
        {"org_message", "org-message", false},
        {"org_message_updated", "org-message-updated", false},
        {"org_message_deleted", "org-message-deleted", false},
        {"org_typing", "org-typing", false},
        {"org_reaction", "org-reaction", false},
        {"org_pin_update", "org-pin-update", false},
        {"org_file_uploaded", "org-file-uploaded", false},
        {"org_file_deleted", "org-file-deleted", false},
        {"org_calendar_created", "org-calendar-created", false},
        {"org_calendar_updated", "org-calendar-updated", false},
        {"org_calendar_deleted", "org-calendar-deleted", false},
        {"org_calendar_rsvp", "org-calendar-rsvp", false},
        {"org_task_created", "org-task-update", true},
        {"org_task_updated", "org-task-update", true},
        {"org_task_deleted", "org-task-update", true},
        {"org_meeting_offer", "org-meeting-signal", true},
        {"org_meeting_answer", "org-meeting-signal", true},
        {"org_meeting_ice", "org-meeting-signal", true},
        {"org_meeting_started", "org-meeting-update", true},
        {"org_meeting_join", "org-meeting-update", true},
        {"org_meeting_leave", "org-meeting-update", true},
        {"org_meeting_ended", "org-meeting-update", true},
        {"org_meeting_hand", "org-meeting", true},
        {"org_meeting_reaction", "org-meeting", true},
        {"org_meeting_chat", "org-meeting", true},
    };
    for (const auto& c : cases) {
        auto event = org::org_frame_event(c.type, payload);
        // Fatal, because the checks below dereference the optional.
        ASSERT_TRUE(event) << c.type;
        EXPECT_EQ(event->first, c.event);
        if (c.typed) {
            // The dump is compared as text, and nlohmann::json keeps object keys sorted. So
            // channel_id comes before id although the payload above lists id first, and payload
            // comes before type.
            EXPECT_EQ(event->second.dump(), R"({"payload":{"channel_id":"c","id":"x"},"type":")" +
                                                std::string(c.type) + "\"}");
        } else {
            // Compared as JSON values: the payload passes through as it is, with no wrapper and no
            // type added.
            EXPECT_EQ(event->second, payload) << c.type;
        }
    }
    // Near misses: a bare prefix, a meeting type that is not in the table, a type without the org_
    // prefix, a trailing space and an empty type. None of them gives an event, so the match is on
    // the whole type and not on how it starts.
    for (const char* other : {"org_", "org_meeting_", "org_meeting_kick", "typing", "org_message ", ""}) {
        EXPECT_FALSE(org::org_frame_event(other, payload)) << other;
    }
}

// Both members work through one app state. Commands run as me by default, as_bob() swaps Bob's
// client in for a single command, and bob_event() reads what the server pushed to Bob's socket.
// Commands that only queue a socket frame need flush_my_frame() before Bob can see anything. Tests
// call set_up_org() first, since ids() is built from the ids it stores.
class OrgWorkspaceTest : public OrgTest {
protected:
    // The base SetUp runs first because the server, my key and my client used below come from it.
    // A fatal failure here makes gtest skip the test body, though TearDown still runs.
    void SetUp() override {
        OrgTest::SetUp();
        server.set_nickname(me, "Anna");
        server.set_nickname(bob, "Bob");
        bob_client = make_client();
        // Bob's client gets its own session from the server, so requests made through it count as
        // his.
        bob_client->session_token->set(server.login(bob));
        my_socket = fake::TestSocket::connect(server.ws_url(), server.login(me), server.ca_file());
        bob_socket = fake::TestSocket::connect(server.ws_url(), server.login(bob), server.ca_file());
        ASSERT_TRUE(my_socket && bob_socket);
        // Waits until the server itself counts one open socket for each member. A frame pushed
        // before that would find no socket to go to, and the test would miss it.
        ASSERT_TRUE(fake::FakeServer::wait_for(
            [&] { return server.open_sockets(me) == 1 && server.open_sockets(bob) == 1; }));
        my_queue = std::make_shared<WsQueue>(runtime.executor());
        // Puts a queue where the client's socket sender belongs. Frames that commands send through
        // it stay in my_queue until flush_my_frame() takes them out. Only my client gets one,
        // which is why the typing and meeting signal commands are run as me.
        client->ws_sender->with([&](auto& q) { q = my_queue; });
    }

    void TearDown() override {
        // Gives up the fixture's hold on Bob's client before the base teardown. Resetting is
        // harmless when SetUp stopped before creating it.
        bob_client.reset();
        OrgTest::TearDown();
    }

    // A command run as Bob.
    Result<OrderedJson> as_bob(const std::string& command, const std::string& args) {
        // Who a command acts for depends on the client held in the shared state. Mine is put back
        // before returning, so a plain call() afterwards is me again. Commands for the two members
        // must therefore run one after the other, never at the same time.
        state().server_client.set(bob_client);
        auto r = call(command, args);
        state().server_client.set(client);
        return r;
    }

    // Plays the socket writer of the link: the next queued frame goes out on my socket.
    void flush_my_frame() {
        // Takes one frame in queue order, so each command that queues a frame needs one flush of
        // its own.
        auto queued = run(my_queue->receive());
        ASSERT_TRUE(queued);
        // The socket was opened with my login, which is how the server knows whose frame this is.
        my_socket->send_text(queued->data);
    }

    // The next frame of `type` on Bob's socket, as the interface event it becomes.
    std::pair<std::string, json> bob_event(const std::string& type) {
        // Frames of other types are read and dropped on the way, up to the limit in next_frame.
        // Events must therefore be asked for in the order the server sends them: a frame skipped
        // here cannot be fetched later.
        auto frame = next_frame(*bob_socket, type);
        EXPECT_TRUE(frame) << "no " << type << " frame for Bob";
        if (!frame) return {};
        auto event = org::org_frame_event((*frame)["type"].get<std::string>(), (*frame)["payload"]);
        EXPECT_TRUE(event) << type;
        // After a failure the caller gets an empty name and a null payload, so the test goes on
        // and reports its own mismatches too.
        return event.value_or(std::pair<std::string, json>{});
    }

    // An organisation of mine with Bob as a member, a team and one channel.
    void set_up_org() {
        // Each step needs an id or token from the one before: the invite and the team need the
        // organisation, Bob's join needs the invite's token, and the channel needs the team.
        // Moving a step up would leave it without its input.
        auto org = call("server_create_org", R"({"name":"Acme","slug":"acme","description":"","avatarUrl":""})");
        ASSERT_TRUE(org) << org.error();
        org_id = (*org)["id"];
        auto invite = call("server_create_org_invite", R"({"orgId":")" + org_id + R"(","role":"member","expiresIn":168})");
        ASSERT_TRUE(invite) << invite.error();
        auto joined = as_bob("server_join_org", R"({"token":")" + std::string((*invite)["token"]) + "\"}");
        ASSERT_TRUE(joined) << joined.error();
        // Bob sends only the token, so the matching id shows that the token alone led him to this
        // organisation.
        EXPECT_EQ((*joined)["id"], org_id);
        auto team = call("server_create_team",
                         R"({"orgId":")" + org_id + R"(","name":"Core","description":"","isPrivate":false})");
        ASSERT_TRUE(team) << team.error();
        auto channel = call("server_create_org_channel", R"({"orgId":")" + org_id + R"(","teamId":")" +
                                                             std::string((*team)["id"]) +
                                                             R"(","name":"general","channelType":"general","isPrivate":false})");
        ASSERT_TRUE(channel) << channel.error();
        channel_id = (*channel)["id"];
    }

    // A JSON fragment without braces. Callers add them, with further fields after a comma, as in
    // "{" + ids() + R"(,"limit":50,"offset":0})". The ids are pasted in unescaped.
    std::string ids() const { return R"("orgId":")" + org_id + R"(","channelId":")" + channel_id + "\""; }

    // A new key for each test, since gtest builds a new fixture object for every TEST_F.
    std::string bob = random_public_key();
    std::shared_ptr<ServerClient> bob_client;
    std::unique_ptr<fake::TestSocket> my_socket, bob_socket;
    // Shared with client->ws_sender: commands put frames in on that side and flush_my_frame()
    // takes them out here.
    std::shared_ptr<WsQueue> my_queue;
    // Both stay empty until set_up_org() fills them.
    std::string org_id, channel_id;
};

TEST_F(OrgWorkspaceTest, MembersTeamsChannelsAndActivity) {
    set_up_org();
    auto members = call("server_list_org_members", R"({"orgId":")" + org_id + "\"}");
    ASSERT_TRUE(members) << members.error();
    // Bob and me: creating the organisation made me a member without an invite.
    ASSERT_EQ(members->size(), 2u);
    auto orgs = as_bob("server_get_orgs", "{}");
    ASSERT_TRUE(orgs);
    ASSERT_EQ(orgs->size(), 1u);
    EXPECT_EQ((*orgs)[0]["slug"], "acme");
    // my_role is worked out for whoever asks. Bob sees "member", the role named in his invite.
    EXPECT_EQ((*orgs)[0]["my_role"], "member");
    // Bob may not invite: the server's refusal is the answer.
    EXPECT_EQ(error_of(as_bob("server_create_org_invite",
                              R"({"orgId":")" + org_id + R"(","role":"admin","expiresIn":1})")),
              R"(Create invite error: 403 Forbidden: {"error":"only admins invite"})");

    auto channels = call("server_get_org_channels", R"({"orgId":")" + org_id + R"(","teamId":""})");
    ASSERT_TRUE(channels);
    ASSERT_EQ(channels->size(), 1u);
    EXPECT_EQ((*channels)[0]["name"], "general");
    EXPECT_EQ((*call("server_get_org_teams", R"({"orgId":")" + org_id + "\"}"))[0]["name"], "Core");

    // Bob's join is in my feed; marking it read answers null and sticks.
    auto feed = call("server_get_org_activity", R"({"orgId":")" + org_id + "\"}");
    ASSERT_TRUE(feed);
    // Exactly one entry, so creating the organisation, the team and the channel left nothing in my
    // feed.
    ASSERT_EQ(feed->size(), 1u);
    EXPECT_EQ((*feed)[0]["type"], "member_joined");
    EXPECT_EQ((*feed)[0]["is_read"], false);
    EXPECT_EQ(call("server_mark_org_activity_read", R"({"orgId":")" + org_id + "\"}")->dump(), "null");
    // Fetched anew, so the flag comes from what the server stored and not from the feed read
    // above.
    EXPECT_EQ((*call("server_get_org_activity", R"({"orgId":")" + org_id + "\"}"))[0]["is_read"], true);
    // An organisation the user is not in.
    EXPECT_EQ(error_of(call("server_list_org_members", R"({"orgId":"org-999"})")),
              R"(List members error: 404 Not Found: {"error":"organisation not found"})");
}

TEST_F(OrgWorkspaceTest, MessagesReactionsPinsThreadsAndTypingReachTheOtherMember) {
    set_up_org();
    // The Cyrillic text checks that non-ASCII content survives both the command and the pushed
    // frame.
    auto sent = call("server_send_org_message", "{" + ids() + R"(,"content":"привет","contentType":"text"})");
    ASSERT_TRUE(sent) << sent.error();
    const std::string message_id = (*sent)["id"];
    auto [event, payload] = bob_event("org_message");
    EXPECT_EQ(event, "org-message");
    EXPECT_EQ(payload["id"], message_id);
    EXPECT_EQ(payload["content"], "привет");
    EXPECT_EQ(payload["sender"]["nickname"], "Anna");

    // The ids() fragment extended with the message, again without braces, for the commands that
    // act on one message.
    const std::string msg = ids() + R"(,"messageId":")" + message_id + "\"";
    auto reactions = as_bob("server_react_org_message", "{" + msg + R"(,"emoji":"👍"})");
    ASSERT_TRUE(reactions);
    EXPECT_EQ(reactions->dump(), R"([{"count":1,"emoji":"👍","mine":true}])");
    ASSERT_TRUE(call("server_react_org_message", "{" + msg + R"(,"emoji":"👍"})"));
    auto [reaction_event, reaction] = bob_event("org_reaction");
    EXPECT_EQ(reaction_event, "org-reaction");
    EXPECT_EQ(reaction["reactions"].dump(), R"([{"count":2,"emoji":"👍","mine":true}])");
    // Taking mine back brings the count from 2 to 1. The one left is Bob's, so mine is false for
    // me.
    EXPECT_EQ(call("server_unreact_org_message", "{" + msg + R"(,"emoji":"👍"})")->dump(),
              R"([{"count":1,"emoji":"👍","mine":false}])");

    ASSERT_TRUE(call("server_edit_org_message", "{" + msg + R"(,"content":"hello"})"));
    EXPECT_EQ(bob_event("org_message_updated").second["content"], "hello");
    EXPECT_EQ((*call("server_pin_org_message", "{" + msg + "}"))["message_id"], message_id);
    auto [pin_event, pin] = bob_event("org_pin_update");
    EXPECT_EQ(pin_event, "org-pin-update");
    // The pin frame carries the message as it reads now, after the edit, and not as it was first
    // sent.
    EXPECT_EQ(pin["pinned"]["message"]["content"], "hello");
    EXPECT_EQ((*as_bob("server_get_pinned_org_message", "{" + ids() + "}"))["message_id"], message_id);
    EXPECT_EQ(call("server_unpin_org_message", "{" + ids() + "}")->dump(), "null");
    // Unpinning sends the same frame type as pinning; a null pinned is what tells the two apart.
    EXPECT_TRUE(bob_event("org_pin_update").second["pinned"].is_null());
    EXPECT_EQ(call("server_get_pinned_org_message", "{" + ids() + "}")->dump(), "null");

    // A thread has no id of its own: threadId is the id of the message it hangs from.
    auto reply = as_bob("server_send_thread_message", "{" + ids() + R"(,"threadId":")" + message_id +
                                                          R"(","content":"re"})");
    ASSERT_TRUE(reply);
    // No contentType was passed, so "text" is the default for thread replies.
    EXPECT_EQ((*reply)["type"], "text");
    auto thread = call("server_get_org_thread", "{" + msg + R"(,"limit":100,"offset":0})");
    ASSERT_TRUE(thread);
    // Only the reply is listed; the message that starts the thread is not part of the result.
    ASSERT_EQ(thread->size(), 1u);
    EXPECT_EQ((*thread)[0]["content"], "re");
    auto page = call("server_get_org_messages", "{" + ids() + R"(,"limit":50,"offset":0})");
    ASSERT_EQ(page->size(), 1u) << "thread replies stay out of the channel";
    // A limit of 0 is honoured as an empty page and not replaced by a default.
    EXPECT_EQ(call("server_get_org_messages", "{" + ids() + R"(,"limit":0,"offset":0})")->dump(), "[]");

    // Typing: queued on my socket, passed by the server to Bob with my key.
    EXPECT_EQ(call("server_send_org_typing", "{" + ids() + R"(,"isTyping":true,"nickname":"Anna"})")->dump(), "null");
    // Without this the typing frame would stay in my_queue and bob_event() would find nothing.
    flush_my_frame();
    auto [typing_event, typing] = bob_event("org_typing");
    EXPECT_EQ(typing_event, "org-typing");
    EXPECT_EQ(typing["sender_pk"], me);
    EXPECT_EQ(typing["channel_id"], channel_id);
    EXPECT_EQ(typing["nickname"], "Anna");
    EXPECT_EQ(typing["is_typing"], true);

    EXPECT_EQ(call("server_delete_org_message", "{" + msg + "}")->dump(), "null");
    auto [deleted_event, deleted] = bob_event("org_message_deleted");
    EXPECT_EQ(deleted_event, "org-message-deleted");
    // The deletion frame names the channel and the message and carries none of the content.
    EXPECT_EQ(deleted.dump(), R"({"channel_id":")" + channel_id + R"(","id":")" + message_id + "\"}");
}

TEST_F(OrgWorkspaceTest, TasksCalendarAndFiles) {
    set_up_org();
    auto task = call("server_create_org_task", "{" + ids() + R"(,"payload":{"title":"Ship","priority":"high"}})");
    ASSERT_TRUE(task) << task.error();
    const std::string task_id = (*task)["id"];
    auto [task_event, created] = bob_event("org_task_created");
    EXPECT_EQ(task_event, "org-task-update");
    // Created, updated and deleted tasks share one event name, so the inner type is checked as
    // well.
    EXPECT_EQ(created["type"], "org_task_created");
    EXPECT_EQ(created["payload"]["title"], "Ship");
    EXPECT_EQ((*as_bob("server_update_org_task", "{" + ids() + R"(,"taskId":")" + task_id +
                                                     R"(","payload":{"status":"done"}})"))["status"],
              "done");
    // Bob made this change himself and still receives the frame, unlike with his own reaction.
    EXPECT_EQ(bob_event("org_task_updated").second["payload"]["status"], "done");
    EXPECT_EQ((*call("server_list_org_tasks", "{" + ids() + "}"))[0]["status"], "done");
    EXPECT_EQ(call("server_delete_org_task", "{" + ids() + R"(,"taskId":")" + task_id + "\"}")->dump(), "null");
    // A deleted task is announced by its id alone.
    EXPECT_EQ(bob_event("org_task_deleted").second["payload"].dump(), R"({"task_id":")" + task_id + "\"}");

    // Calendar commands and the list of all files work on the whole organisation, so this fragment
    // leaves out the channel.
    const std::string org = R"("orgId":")" + org_id + "\"";
    auto event = call("server_create_org_calendar_event",
                      "{" + org + R"(,"payload":{"title":"Plan","start_at":"2024-06-10T09:00:00Z"}})");
    ASSERT_TRUE(event) << event.error();
    const std::string event_id = (*event)["id"];
    EXPECT_EQ(bob_event("org_calendar_created").first, "org-calendar-created");
    auto rsvp = as_bob("server_rsvp_org_calendar_event", "{" + org + R"(,"eventId":")" + event_id +
                                                            R"(","status":"tentative"})");
    EXPECT_EQ(rsvp->dump(), R"({"event_id":")" + event_id + R"(","status":"tentative","user_pk":")" + bob + "\"}");
    // The event on 10 June lies between the two bounds. my_status is the answer of the member who
    // asks, here Bob's "tentative".
    auto june = as_bob("server_list_org_calendar",
                       "{" + org + R"(,"from":"2024-06-01T00:00:00Z","to":"2024-06-30T23:59:59Z"})");
    ASSERT_EQ(june->size(), 1u);
    EXPECT_EQ((*june)[0]["my_status"], "tentative");
    // With no "to" the range is open at its end. The event starts before 1 July, so the list is
    // empty.
    EXPECT_EQ(call("server_list_org_calendar", "{" + org + R"(,"from":"2024-07-01T00:00:00Z"})")->dump(), "[]");
    ASSERT_TRUE(call("server_update_org_calendar_event",
                     "{" + org + R"(,"eventId":")" + event_id + R"(","payload":{"title":"Plan B"}})"));
    // Calendar events are passed on flat, so title sits at the top level; for tasks it is one
    // level down, under payload.
    EXPECT_EQ(bob_event("org_calendar_updated").second["title"], "Plan B");
    EXPECT_EQ(call("server_delete_org_calendar_event", "{" + org + R"(,"eventId":")" + event_id + "\"}")->dump(),
              "null");
    EXPECT_EQ(bob_event("org_calendar_deleted").second.dump(), R"({"event_id":")" + event_id + "\"}");

    auto file = call("server_upload_org_file",
                     "{" + ids() + R"(,"fileName":"отчёт.txt","mimeType":"text/plain","data":[104,105,10]})");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ((*file)["original_name"], "отчёт.txt");
    // The content is sent as an array of byte values, and its three elements give a size of 3.
    EXPECT_EQ((*file)["size_bytes"], 3);
    auto [file_event, uploaded] = bob_event("org_file_uploaded");
    EXPECT_EQ(file_event, "org-file-uploaded");
    EXPECT_EQ(uploaded["id"], (*file)["id"]);
    EXPECT_EQ((*as_bob("server_list_channel_files", "{" + ids() + R"(,"limit":50,"offset":0})")).size(), 1u);
    // There is one file, so an offset of 1 skips past it.
    EXPECT_EQ((*call("server_list_all_org_files", "{" + org + R"(,"limit":50,"offset":1})")).dump(), "[]");
    EXPECT_EQ(call("server_delete_org_file", "{" + ids() + R"(,"fileId":")" + std::string((*file)["id"]) + "\"}")
                  ->dump(),
              "null");
    EXPECT_EQ(bob_event("org_file_deleted").second["file_id"], (*file)["id"]);
}

TEST_F(OrgWorkspaceTest, MeetingSignalsAndBroadcastsReachTheParticipant) {
    set_up_org();
    auto meeting = call("server_start_meeting", "{" + ids() + "}");
    ASSERT_TRUE(meeting) << meeting.error();
    const std::string meeting_id = (*meeting)["id"];
    EXPECT_EQ((*meeting)["created_by"], me);
    auto [started_event, started] = bob_event("org_meeting_started");
    EXPECT_EQ(started_event, "org-meeting-update");
    EXPECT_EQ(started["type"], "org_meeting_started");
    EXPECT_EQ(started["payload"]["id"], meeting_id);
    // A second start while one runs is refused.
    EXPECT_EQ(error_of(call("server_start_meeting", "{" + ids() + "}")),
              R"(Start meeting error: 409 Conflict: {"error":"a meeting is running"})");
    EXPECT_EQ((*as_bob("server_get_active_meeting", "{" + ids() + "}"))["id"], meeting_id);

    const std::string in_meeting = R"("orgId":")" + org_id + R"(","meetingId":")" + meeting_id + "\"";
    auto joined = as_bob("server_join_meeting", "{" + in_meeting + "}");
    ASSERT_TRUE(joined);
    // Starting the meeting already made me a participant, and Bob's join makes two.
    EXPECT_EQ((*joined)["participants"].size(), 2u);

    // Offer, answer and ice to Bob go through my socket; the server names me as the sender.
    const std::pair<const char*, json> signals[] = {
        {"offer", {{"type", "offer"}, {"sdp", "v=0 offer"}}},
        {"answer", {{"type", "answer"}, {"sdp", "v=0 answer"}}},
        {"ice", {{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"sdpMid", "0"}}},
    };
    for (const auto& [kind, data] : signals) {
        // nlohmann::json reads a braced list of pairs that each begin with a string as an object,
        // so this is the command's argument object. data is nested in it unchanged.
        json args{{"orgId", org_id}, {"meetingId", meeting_id}, {"signalType", kind}, {"toPk", bob}, {"data", data}};
        EXPECT_EQ(call("server_send_meeting_signal", args.dump())->dump(), "null");
        // One signal queues one frame, so each round flushes once before looking at Bob's socket.
        flush_my_frame();
        const std::string type = std::string("org_meeting_") + kind;
        auto [signal_event, signal] = bob_event(type);
        EXPECT_EQ(signal_event, "org-meeting-signal");
        // The whole event is compared, so this also shows what is absent: toPk served only for
        // delivery and does not reach Bob. His reply address is from_pk, which my arguments did
        // not contain.
        EXPECT_EQ(signal.dump(), json({{"payload", {{"data", data}, {"from_pk", me}, {"meeting_id", meeting_id}}},
                                       {"type", type}})
                                     .dump());
    }

    // A raised hand of mine reaches Bob as the meeting room's broadcast event.
    EXPECT_EQ(call("server_send_meeting_broadcast",
                   "{" + in_meeting + R"(,"msgType":"org_meeting_hand","payload":{"raised":true}})")
                  ->dump(),
              "null");
    // No flush is needed: unlike the signals, a broadcast does not wait in my_queue.
    auto [hand_event, hand] = bob_event("org_meeting_hand");
    EXPECT_EQ(hand_event, "org-meeting");
    // The fields of a broadcast are merged with from_pk and meeting_id on one level, while a
    // signal keeps its content apart under data.
    EXPECT_EQ(hand.dump(), json({{"payload", {{"from_pk", me}, {"meeting_id", meeting_id}, {"raised", true}}},
                                 {"type", "org_meeting_hand"}})
                               .dump());

    // Bob leaves while the meeting still runs, because leaving is refused once it has ended.
    EXPECT_EQ(as_bob("server_leave_meeting", "{" + in_meeting + "}")->dump(), "null");
    EXPECT_EQ(call("server_end_meeting", "{" + in_meeting + "}")->dump(), "null");
    // Bob had already left, yet the end still reaches him: the frame is not limited to those in
    // the meeting.
    EXPECT_EQ(bob_event("org_meeting_ended").second["payload"]["ended"], true);
    EXPECT_EQ(call("server_get_active_meeting", "{" + ids() + "}")->dump(), "null");
    // Leaving or ending again: the server's refusal is the answer.
    EXPECT_EQ(error_of(call("server_end_meeting", "{" + in_meeting + "}")),
              R"(End meeting error: 410 Gone: {"error":"meeting ended"})");
    EXPECT_EQ(error_of(as_bob("server_leave_meeting", "{" + in_meeting + "}")),
              R"(Leave meeting error: 410 Gone: {"error":"meeting ended"})");
}

}  // namespace
}  // namespace tarnik::testing
