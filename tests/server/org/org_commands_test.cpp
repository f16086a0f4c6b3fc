// The organisation workspace commands against the fake relay server: one table of every REST
// command with the request it must make and the result form it must answer, the failure order,
// argument checks, the upload's multipart body, and the socket frames.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "org_fixture.h"
#include "server/org/org_commands.h"
#include "server/social/server_command.h"
#include "server/transport/ws_queue.h"

namespace tarnik::testing {
namespace {

// Whether a successful command answers with the reply's data member, or with null whatever the
// reply holds.
enum class Form { data, none };

// One command call and the one request it must lead to. Rows are written without member names, so
// a new member shifts the meaning of the existing rows unless it goes last.
struct Row {
    const char* command;
    std::string args;
    const char* method;
    // Values are escaped differently in the two parts. In the path, a/b?c becomes a%2Fb%3Fc, so it
    // stays one segment; in the query, a space becomes a plus sign, and t 1&x gives t+1%26x.
    std::string target;                // raw path and query as the server sees them
    // An argument that is null or left out isn't treated alike everywhere: slug is sent as null,
    // while replyToId is left out of the body and from or to out of the query. Empty text isn't
    // the same as missing: slug stays "" and an empty to is sent as to=.
    std::optional<std::string> body;   // exact JSON text; none: no body at all
    Form form;
};

// Every REST command but the upload (its body is a form, tested apart), some twice for their
// optional arguments and encodings.
const std::vector<Row>& rows() {
    // Argument names arrive in camel case and leave in snake case, and the bodies list their keys
    // in alphabetical order because the JSON objects are sorted. Actions with nothing to say, such
    // as starting a meeting, send {} instead of no body, while deletions have none. A task or
    // event payload is sent as it came, even null, a list or plain text. The limit 4294967295 is
    // the largest unsigned 32-bit value and must pass; the argument tests below show one more
    // being refused for expiresIn.
    static const std::vector<Row> r = {
        {"server_get_orgs", "{}", "GET", "/api/v1/orgs", std::nullopt, Form::data},
        {"server_create_org", R"({"name":"Acme","description":"d","avatarUrl":""})", "POST", "/api/v1/orgs",
         R"({"avatar_url":"","description":"d","name":"Acme","slug":null})", Form::data},
        {"server_create_org", R"({"name":"Acme","slug":null,"description":"","avatarUrl":"u"})", "POST",
         "/api/v1/orgs", R"({"avatar_url":"u","description":"","name":"Acme","slug":null})", Form::data},
        {"server_create_org", R"({"name":"Acme","slug":"","description":"","avatarUrl":""})", "POST", "/api/v1/orgs",
         R"({"avatar_url":"","description":"","name":"Acme","slug":""})", Form::data},
        {"server_join_org", R"({"token":"t 1"})", "POST", "/api/v1/orgs/join", R"({"token":"t 1"})", Form::data},
        {"server_create_org_invite", R"({"orgId":"o1","role":"admin","expiresIn":168})", "POST",
         "/api/v1/orgs/o1/invites", R"({"expires_in":168,"role":"admin"})", Form::data},
        {"server_create_org_invite", R"({"orgId":"o1","role":"guest","expiresIn":0})", "POST",
         "/api/v1/orgs/o1/invites", R"({"expires_in":0,"role":"guest"})", Form::data},
        {"server_list_org_members", R"({"orgId":"a/b?c"})", "GET", "/api/v1/orgs/a%2Fb%3Fc/members", std::nullopt,
         Form::data},
        {"server_get_org_teams", R"({"orgId":"o1"})", "GET", "/api/v1/orgs/o1/teams", std::nullopt, Form::data},
        {"server_create_team", R"({"orgId":"o1","name":"T","description":"","isPrivate":true})", "POST",
         "/api/v1/orgs/o1/teams", R"({"description":"","is_private":true,"name":"T"})", Form::data},
        {"server_get_org_channels", R"({"orgId":"o1","teamId":"t 1&x"})", "GET",
         "/api/v1/orgs/o1/channels?team_id=t+1%26x", std::nullopt, Form::data},
        {"server_get_org_channels", R"({"orgId":"o1","teamId":""})", "GET", "/api/v1/orgs/o1/channels?team_id=",
         std::nullopt, Form::data},
        {"server_create_org_channel",
         R"({"orgId":"o1","teamId":"t1","name":"gen","channelType":"text","isPrivate":false})", "POST",
         "/api/v1/orgs/o1/channels", R"({"is_private":false,"name":"gen","team_id":"t1","type":"text"})", Form::data},
        {"server_get_org_activity", R"({"orgId":"o1"})", "GET", "/api/v1/orgs/o1/activity", std::nullopt, Form::data},
        {"server_mark_org_activity_read", R"({"orgId":"o1"})", "POST", "/api/v1/orgs/o1/activity/read", "{}",
         Form::none},
        {"server_get_org_messages", R"({"orgId":"o1","channelId":"c1","limit":50,"offset":0})", "GET",
         "/api/v1/orgs/o1/channels/c1/messages?limit=50&offset=0", std::nullopt, Form::data},
        {"server_send_org_message", R"({"orgId":"o1","channelId":"c1","content":"hi","contentType":"text"})", "POST",
         "/api/v1/orgs/o1/channels/c1/messages", R"({"content":"hi","type":"text"})", Form::data},
        {"server_send_org_message",
         R"({"orgId":"o1","channelId":"c1","content":"hi","contentType":"text","replyToId":null})", "POST",
         "/api/v1/orgs/o1/channels/c1/messages", R"({"content":"hi","type":"text"})", Form::data},
        {"server_send_org_message",
         R"({"orgId":"o1","channelId":"c1","content":"hi","contentType":"text","replyToId":"m0"})", "POST",
         "/api/v1/orgs/o1/channels/c1/messages", R"({"content":"hi","reply_to_id":"m0","type":"text"})", Form::data},
        {"server_edit_org_message", R"({"orgId":"o1","channelId":"c1","messageId":"m1","content":"x"})", "PUT",
         "/api/v1/orgs/o1/channels/c1/messages/m1", R"({"content":"x"})", Form::data},
        {"server_delete_org_message", R"({"orgId":"o1","channelId":"c1","messageId":"m1"})", "DELETE",
         "/api/v1/orgs/o1/channels/c1/messages/m1", std::nullopt, Form::none},
        {"server_react_org_message", R"({"orgId":"o1","channelId":"c1","messageId":"m1","emoji":"👍"})", "POST",
         "/api/v1/orgs/o1/channels/c1/messages/m1/react", R"({"emoji":"👍"})", Form::data},
        {"server_unreact_org_message", R"({"orgId":"o1","channelId":"c1","messageId":"m1","emoji":"👍"})", "DELETE",
         "/api/v1/orgs/o1/channels/c1/messages/m1/react/%F0%9F%91%8D", std::nullopt, Form::data},
        {"server_pin_org_message", R"({"orgId":"o1","channelId":"c1","messageId":"m1"})", "POST",
         "/api/v1/orgs/o1/channels/c1/pin", R"({"message_id":"m1"})", Form::data},
        {"server_get_pinned_org_message", R"({"orgId":"o1","channelId":"c1"})", "GET",
         "/api/v1/orgs/o1/channels/c1/pin", std::nullopt, Form::data},
        {"server_unpin_org_message", R"({"orgId":"o1","channelId":"c1"})", "DELETE",
         "/api/v1/orgs/o1/channels/c1/pin", std::nullopt, Form::none},
        {"server_get_org_thread", R"({"orgId":"o1","channelId":"c1","messageId":"m1","limit":100,"offset":7})", "GET",
         "/api/v1/orgs/o1/channels/c1/messages/m1/thread?limit=100&offset=7", std::nullopt, Form::data},
        {"server_send_thread_message", R"({"orgId":"o1","channelId":"c1","threadId":"m1","content":"r"})", "POST",
         "/api/v1/orgs/o1/channels/c1/messages/m1/thread", R"({"content":"r","type":"text"})", Form::data},
        {"server_list_org_tasks", R"({"orgId":"o1","channelId":"c1"})", "GET", "/api/v1/orgs/o1/channels/c1/tasks",
         std::nullopt, Form::data},
        {"server_create_org_task",
         R"({"orgId":"o1","channelId":"c1","payload":{"title":"a","priority":"high","due_date":null}})", "POST",
         "/api/v1/orgs/o1/channels/c1/tasks", R"({"due_date":null,"priority":"high","title":"a"})", Form::data},
        {"server_create_org_task", R"({"orgId":"o1","channelId":"c1","payload":null})", "POST",
         "/api/v1/orgs/o1/channels/c1/tasks", "null", Form::data},
        {"server_update_org_task", R"({"orgId":"o1","channelId":"c1","taskId":"t1","payload":[1,"x"]})", "PUT",
         "/api/v1/orgs/o1/channels/c1/tasks/t1", R"([1,"x"])", Form::data},
        {"server_delete_org_task", R"({"orgId":"o1","channelId":"c1","taskId":"t1"})", "DELETE",
         "/api/v1/orgs/o1/channels/c1/tasks/t1", std::nullopt, Form::none},
        {"server_list_org_calendar", R"({"orgId":"o1"})", "GET", "/api/v1/orgs/o1/calendar", std::nullopt,
         Form::data},
        {"server_list_org_calendar", R"({"orgId":"o1","from":null,"to":"2024-07-01T00:00:00Z"})", "GET",
         "/api/v1/orgs/o1/calendar?to=2024-07-01T00%3A00%3A00Z", std::nullopt, Form::data},
        {"server_list_org_calendar", R"({"orgId":"o1","from":"a+b c&d","to":""})", "GET",
         "/api/v1/orgs/o1/calendar?from=a%2Bb+c%26d&to=", std::nullopt, Form::data},
        {"server_create_org_calendar_event", R"({"orgId":"o1","payload":{"title":"x","start_at":"s"}})", "POST",
         "/api/v1/orgs/o1/calendar", R"({"start_at":"s","title":"x"})", Form::data},
        {"server_update_org_calendar_event", R"({"orgId":"o1","eventId":"e/1?","payload":"text"})", "PATCH",
         "/api/v1/orgs/o1/calendar/e%2F1%3F", R"("text")", Form::data},
        {"server_delete_org_calendar_event", R"({"orgId":"o1","eventId":"e1"})", "DELETE",
         "/api/v1/orgs/o1/calendar/e1", std::nullopt, Form::none},
        {"server_rsvp_org_calendar_event", R"({"orgId":"o1","eventId":"e1","status":"tentative"})", "POST",
         "/api/v1/orgs/o1/calendar/e1/rsvp", R"({"status":"tentative"})", Form::data},
        {"server_list_channel_files", R"({"orgId":"o1","channelId":"c1","limit":50,"offset":0})", "GET",
         "/api/v1/orgs/o1/channels/c1/files?limit=50&offset=0", std::nullopt, Form::data},
        {"server_list_all_org_files", R"({"orgId":"o1","limit":4294967295,"offset":0})", "GET",
         "/api/v1/orgs/o1/files?limit=4294967295&offset=0", std::nullopt, Form::data},
        {"server_delete_org_file", R"({"orgId":"o1","channelId":"c1","fileId":"f1"})", "DELETE",
         "/api/v1/orgs/o1/channels/c1/files/f1", std::nullopt, Form::none},
        {"server_get_active_meeting", R"({"orgId":"o1","channelId":"c1"})", "GET",
         "/api/v1/orgs/o1/channels/c1/meetings/active", std::nullopt, Form::data},
        {"server_start_meeting", R"({"orgId":"o1","channelId":"c1"})", "POST",
         "/api/v1/orgs/o1/channels/c1/meetings", "{}", Form::data},
        {"server_join_meeting", R"({"orgId":"o1","meetingId":"m/1"})", "POST", "/api/v1/orgs/o1/meetings/m%2F1/join",
         "{}", Form::data},
        {"server_leave_meeting", R"({"orgId":"o1","meetingId":"m1"})", "POST", "/api/v1/orgs/o1/meetings/m1/leave",
         "{}", Form::none},
        {"server_end_meeting", R"({"orgId":"o1","meetingId":"m1"})", "POST", "/api/v1/orgs/o1/meetings/m1/end", "{}",
         Form::none},
        {"server_send_meeting_broadcast",
         R"({"orgId":"o1","meetingId":"m1","msgType":"org_meeting_reaction","payload":{"emoji":"🎉"}})", "POST",
         "/api/v1/orgs/o1/meetings/m1/broadcast", R"({"payload":{"emoji":"🎉"},"type":"org_meeting_reaction"})",
         Form::none},
    };
    // The table is built once, on the first call, and its reference stays valid to the end of the
    // run. New rows are picked up by the tests that loop over it, and a new command also needs an
    // entry in prefixes().
    return r;
}

// Replies are scripted by path alone, so the query has to go. Without a question mark find() gives
// npos and substr() returns the whole target; an escaped %3F is no question mark and stays.
std::string path_of(const std::string& target) {
    return target.substr(0, target.find('?'));
}

using OrgCommandsTest = OrgTest;

TEST_F(OrgCommandsTest, EveryCommandMakesItsRequestAndAnswersItsForm) {
    // The extra member other must not reach the answer: a data command returns only {"n":[1,"x"]}.
    // A command without a result gets the same body and still answers null.
    const std::string reply_body = R"({"data":{"n":[1,"x"]},"other":true})";
    for (const auto& row : rows()) {
        SCOPED_TRACE(std::string(row.command) + " " + row.args);
        // Requests pile up over the rows, so they are cleared here for the count below to be about
        // this row only.
        server.clear_requests();
        server.script(row.method, path_of(row.target), raw_reply(200, reply_body));
        auto answer = call(row.command, row.args);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->dump(), row.form == Form::data ? R"({"n":[1,"x"]})" : "null");

        auto seen = server.requests();
        // One request exactly, so there is no retry and no extra lookup first. The ASSERT also
        // protects seen[0].
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, row.method);
        EXPECT_EQ(seen[0].target, row.target);
        // value_or turns an absent header into empty text, so a request without a token shows as a
        // failed comparison.
        EXPECT_EQ(seen[0].header("authorization").value_or(""), "Bearer " + my_token());
        if (row.body) {
            EXPECT_EQ(seen[0].body, *row.body);
            EXPECT_EQ(seen[0].header("content-type").value_or(""), "application/json");
        } else {
            EXPECT_EQ(seen[0].body, "");
            EXPECT_FALSE(seen[0].header("content-type").has_value());
        }
    }
}

// The error prefix of each REST command but the upload; a reply outside 2xx fails with it,
// the status and the server's text.
const std::map<std::string, std::string>& prefixes() {
    // Keyed by command, so the repeated rows of one command share an entry. Each text ends in a
    // colon and a space, because the status is appended straight to it.
    static const std::map<std::string, std::string> p = {
        {"server_get_orgs", "Get orgs error: "},
        {"server_create_org", "Create org error: "},
        {"server_join_org", "Join org error: "},
        {"server_create_org_invite", "Create invite error: "},
        {"server_list_org_members", "List members error: "},
        {"server_get_org_teams", "Get teams error: "},
        {"server_create_team", "Create team error: "},
        {"server_get_org_channels", "Get org channels error: "},
        {"server_create_org_channel", "Create org channel error: "},
        {"server_get_org_activity", "Get activity error: "},
        {"server_mark_org_activity_read", "Mark activity read error: "},
        {"server_get_org_messages", "Get messages error: "},
        {"server_send_org_message", "Send message error: "},
        {"server_edit_org_message", "Edit message error: "},
        {"server_delete_org_message", "Delete message error: "},
        {"server_react_org_message", "React error: "},
        {"server_unreact_org_message", "Unreact error: "},
        {"server_pin_org_message", "Pin org message error: "},
        {"server_get_pinned_org_message", "Get pinned message error: "},
        {"server_unpin_org_message", "Unpin org message error: "},
        {"server_get_org_thread", "Get thread error: "},
        {"server_send_thread_message", "Send thread message error: "},
        {"server_list_org_tasks", "List tasks error: "},
        {"server_create_org_task", "Create task error: "},
        {"server_update_org_task", "Update task error: "},
        {"server_delete_org_task", "Delete task error: "},
        {"server_list_org_calendar", "List calendar error: "},
        {"server_create_org_calendar_event", "Create event error: "},
        {"server_update_org_calendar_event", "Update event error: "},
        {"server_delete_org_calendar_event", "Delete event error: "},
        {"server_rsvp_org_calendar_event", "RSVP error: "},
        {"server_list_channel_files", "List files error: "},
        {"server_list_all_org_files", "List org files error: "},
        {"server_delete_org_file", "Delete file error: "},
        {"server_get_active_meeting", "Get active meeting error: "},
        {"server_start_meeting", "Start meeting error: "},
        {"server_join_meeting", "Join meeting error: "},
        {"server_leave_meeting", "Leave meeting error: "},
        {"server_end_meeting", "End meeting error: "},
        {"server_send_meeting_broadcast", "Meeting broadcast error: "},
    };
    return p;
}

TEST_F(OrgCommandsTest, ARefusalFailsEveryCommandWithTheServersText) {
    // Every REST command of the table is in the list of prefixes, and every one listed is run.
    std::set<std::string> run;
    for (const auto& row : rows()) {
        SCOPED_TRACE(std::string(row.command) + " " + row.args);
        auto prefix = prefixes().find(row.command);
        ASSERT_NE(prefix, prefixes().end()) << "no error prefix for " << row.command;
        run.insert(row.command);
        // The command's name is in the body, so a reply meant for another row can't pass for this
        // one.
        const std::string body = std::string(R"({"error":"no rights for )") + row.command + "\"}";
        server.clear_requests();
        server.script(row.method, path_of(row.target), raw_reply(403, body));
        // For server_get_orgs the expected text is Get orgs error: 403 Forbidden: {"error":"no
        // rights for server_get_orgs"}. The reply's JSON is passed on as it is, without picking
        // out the error member.
        EXPECT_EQ(error_of(call(row.command, row.args)), prefix->second + "403 Forbidden: " + body);
        EXPECT_EQ(server.requests().size(), 1u);
    }
    // The set holds a repeated command once, so equal sizes, together with the lookup in each row,
    // mean the two lists name the same commands.
    EXPECT_EQ(run.size(), prefixes().size());
}

TEST_F(OrgCommandsTest, EachStatusAndBodyGivesItsAnswer) {
    // Failure and success fit in one string because error_of() gives the error text, or the answer
    // marked as ok when the call went well.
    struct Case {
        int status;
        std::string body;
        std::string data_answer;  // of a data-member command: the answer, or the failure text
        std::string none_answer;  // of a no-result command
    };
    const std::string get = "Get orgs error: ";
    const std::string del = "Delete task error: ";
    const std::string decode = "error decoding response body";
    // A data command needs JSON but not a data member: [1,2] has none and gives null, while HTML
    // and the empty 204 body fail to decode. A command without a result doesn't need the body of a
    // 2xx reply to be JSON, so the same replies give null. 299 is the top of the success range. In
    // an error text, the invalid byte FF is replaced by the three bytes of the replacement
    // character, so the text stays valid UTF-8.
    const Case cases[] = {
        {200, R"({"data":[1,2]})", "<ok: [1,2]>", "<ok: null>"},
        {201, R"({"data":{"id":"x"}})", R"(<ok: {"id":"x"}>)", "<ok: null>"},
        {299, R"({"data":null})", "<ok: null>", "<ok: null>"},
        {200, "[1,2]", "<ok: null>", "<ok: null>"},
        {200, "<html>ok</html>", decode, "<ok: null>"},
        {204, "", decode, "<ok: null>"},
        // A refusal that carries a "data" member is still a refusal.
        {404, R"({"data":{"id":"x"}})", get + R"(404 Not Found: {"data":{"id":"x"}})",
         del + R"(404 Not Found: {"data":{"id":"x"}})"},
        {401, "", get + "401 Unauthorized: ", del + "401 Unauthorized: "},
        {500, "<html>oops</html>", get + "500 Internal Server Error: <html>oops</html>",
         del + "500 Internal Server Error: <html>oops</html>"},
        {409, "bad \xFF byte", get + "409 Conflict: bad \xEF\xBF\xBD byte", del + "409 Conflict: bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // The same reply is scripted for two routes, so the two answers differ only by the command
        // and its form.
        server.script("GET", "/api/v1/orgs", raw_reply(c.status, c.body));
        EXPECT_EQ(error_of(call("server_get_orgs", "{}")), c.data_answer);
        server.script("DELETE", "/api/v1/orgs/o1/channels/c1/tasks/t1", raw_reply(c.status, c.body));
        EXPECT_EQ(error_of(call("server_delete_org_task", R"({"orgId":"o1","channelId":"c1","taskId":"t1"})")),
                  c.none_answer);
    }

    // A long error page is cut to the transport's bound on a character boundary.
    const std::string page = std::string(kMaxReplyBodyInError - 1, 'a') + "\xC3\xA9" + std::string(1 << 16, 'b');
    // The two-byte character starts at the last byte within the limit, so a plain cut would split
    // it. The whole character goes, leaving the run of a's, which is one byte short of the limit,
    // and the three-byte ellipsis follows; the text with its mark is therefore two bytes longer
    // than the limit.
    server.script("POST", "/api/v1/orgs/o1/channels/c1/tasks", raw_reply(502, page));
    const std::string failed =
        error_of(call("server_create_org_task", R"({"orgId":"o1","channelId":"c1","payload":{"title":"a"}})"));
    EXPECT_EQ(failed, "Create task error: 502 Bad Gateway: " + std::string(kMaxReplyBodyInError - 1, 'a') +
                          "\xE2\x80\xA6");
}

TEST_F(OrgCommandsTest, FailuresComeInOrder) {
    // No client: every REST command says so before looking for a token.
    state().server_client.set(nullptr);
    // Goes through all rows with valid arguments, so the absent client is the only thing that can
    // fail. The answer has no prefix such as Get orgs error, since no reply was involved.
    for (const auto& row : rows()) {
        EXPECT_EQ(error_of(call(row.command, row.args)), "Not connected") << row.command;
    }
    // A client without a session.
    state().server_client.set(client);
    client->session_token->set(std::nullopt);
    for (const auto& row : rows()) {
        EXPECT_EQ(error_of(call(row.command, row.args)), "Not authenticated") << row.command;
    }
    // The server runs all the while, so an empty list shows that both checks come before sending.
    EXPECT_TRUE(server.requests().empty());

    // No server at the other end: the HTTP client's own text.
    ServerEndpoints gone;
    gone.rest_base_url = "https://127.0.0.1:1";
    gone.ca_file = server.ca_file();
    auto unreachable = new_server_client(runtime.executor(), gone);
    // Without a token the call would end at Not authenticated and never try to connect.
    unreachable->session_token->set("tok");
    state().server_client.set(unreachable);
    auto failed = call("server_get_orgs", "{}");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "error sending request for url (https://127.0.0.1:1/api/v1/orgs)");
    auto failed_none = call("server_end_meeting", R"({"orgId":"o1","meetingId":"m1"})");
    ASSERT_FALSE(failed_none);
    // The first call pins the whole text, so here the start and the closing bracket are enough to
    // show that a command without a result fails the same way.
    EXPECT_EQ(failed_none.error().rfind("error sending request for url (https://127.0.0.1:1/api/v1/orgs/o1/", 0), 0u)
        << failed_none.error();
    EXPECT_EQ(failed_none.error().back(), ')');
}

TEST_F(OrgCommandsTest, BadArgumentsSendNothing) {
    struct Case {
        const char* command;
        std::string args;
        // Compared from the start only, because in many rows the reason that follows is the
        // argument parser's own wording. Some rows give the reason too, where it belongs to the
        // rule being tested.
        std::string expected_start;  // the dispatcher's invalid-argument text, up to the reason
    };
    const std::string invite = "invalid args `expiresIn` for command `server_create_org_invite`: ";
    // expiresIn takes whole numbers from 0 to 4294967295, so 4294967296, -1, 1.5 and the text
    // "168" all fail. Upload data must be a list of bytes: text is refused, and so is 256. The
    // value org_meeting_ended is a real frame type, but not one a client may broadcast, so the
    // fixed list of names keeps it out. Escaping can't help with an empty segment, a single dot or
    // two dots, since these have a meaning of their own in a path.
    const Case cases[] = {
        {"server_create_org_invite", R"({"orgId":"o1","role":"member","expiresIn":4294967296})", invite},
        {"server_create_org_invite", R"({"orgId":"o1","role":"member","expiresIn":-1})", invite},
        {"server_create_org_invite", R"({"orgId":"o1","role":"member","expiresIn":1.5})", invite},
        {"server_create_org_invite", R"({"orgId":"o1","role":"member","expiresIn":"168"})", invite},
        {"server_create_team", R"({"orgId":"o1","name":"T","description":"","isPrivate":"true"})",
         "invalid args `isPrivate` for command `server_create_team`: "},
        {"server_get_org_messages", R"({"orgId":"o1","channelId":"c1","limit":1.5,"offset":0})",
         "invalid args `limit` for command `server_get_org_messages`: "},
        {"server_list_all_org_files", R"({"orgId":"o1","limit":-1,"offset":0})",
         "invalid args `limit` for command `server_list_all_org_files`: "},
        {"server_create_org_task", R"({"orgId":"o1","channelId":"c1"})",
         "invalid args `payload` for command `server_create_org_task`: command server_create_org_task missing "
         "required key payload"},
        {"server_update_org_calendar_event", R"({"orgId":"o1","eventId":7,"payload":{}})",
         "invalid args `eventId` for command `server_update_org_calendar_event`: "},
        {"server_upload_org_file",
         R"({"orgId":"o1","channelId":"c1","fileName":"a","mimeType":"text/plain","data":"AAEC"})",
         "invalid args `data` for command `server_upload_org_file`: "},
        {"server_upload_org_file",
         R"({"orgId":"o1","channelId":"c1","fileName":"a","mimeType":"text/plain","data":[1,256]})",
         "invalid args `data` for command `server_upload_org_file`: "},
        {"server_send_org_typing", R"({"orgId":"o1","channelId":"c1","isTyping":"yes","nickname":""})",
         "invalid args `isTyping` for command `server_send_org_typing`: "},
        // Values that become frame types take only the names the meeting room uses.
        {"server_send_meeting_signal", R"({"orgId":"o1","meetingId":"m1","signalType":"","toPk":"P","data":{}})",
         "invalid args `signalType` for command `server_send_meeting_signal`: the value is not one of: offer, "
         "answer, ice"},
        {"server_send_meeting_signal",
         R"({"orgId":"o1","meetingId":"m1","signalType":"offer_x","toPk":"P","data":{}})",
         "invalid args `signalType` for command `server_send_meeting_signal`: "},
        {"server_send_meeting_broadcast",
         R"({"orgId":"o1","meetingId":"m1","msgType":"org_meeting_ended","payload":{}})",
         "invalid args `msgType` for command `server_send_meeting_broadcast`: the value is not one of: "
         "org_meeting_hand, org_meeting_reaction, org_meeting_chat"},
        // Path values that would name another route.
        {"server_list_org_members", R"({"orgId":""})", "Invalid value for path segment `orgId`"},
        {"server_delete_org_file", R"({"orgId":"o1","channelId":"..","fileId":"f1"})",
         "Invalid value for path segment `channelId`"},
        {"server_join_meeting", R"({"orgId":"o1","meetingId":"."})", "Invalid value for path segment `meetingId`"},
    };
    // A working queue is in place so that a frame sent in spite of a bad argument would be caught
    // at the end. Without it, the socket commands would answer null and leave no trace.
    auto queue = std::make_shared<WsQueue>(runtime.executor());
    client->ws_sender->with([&](auto& q) { q = queue; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r);
        // rfind() with position 0 can match only at the start, so 0 means the text begins with the
        // expected words.
        EXPECT_EQ(r.error().rfind(c.expected_start, 0), 0u) << r.error();
    }
    // Refusals come before the client is looked at.
    state().server_client.set(nullptr);
    // With no client a good call would answer Not connected. Getting the argument error shows the
    // arguments are checked first.
    EXPECT_EQ(error_of(call(cases[0].command, cases[0].args)).rfind(invite, 0), 0u);
    EXPECT_EQ(error_of(call("server_send_meeting_signal",
                            R"({"orgId":"o1","meetingId":"m1","signalType":"kick","toPk":"P","data":{}})"))
                  .rfind("invalid args `signalType`", 0),
              0u);
    EXPECT_TRUE(server.requests().empty());
    // Closing comes first so that receive() can end without a frame instead of waiting for one.
    queue->close();
    EXPECT_FALSE(run(queue->receive())) << "nothing was queued";
}

TEST_F(OrgCommandsTest, FramesAreQueuedExactlyOnTheSocket) {
    const std::string typing = R"({"orgId":"o1","channelId":"c1","isTyping":true,"nickname":"anna"})";
    const std::string signal =
        R"({"orgId":"o1","meetingId":"m1","signalType":"offer","toPk":"P","data":{"type":"offer","sdp":"S"}})";

    // No socket: both answer null and nothing goes anywhere.
    EXPECT_EQ(call("server_send_org_typing", typing)->dump(), "null");
    EXPECT_EQ(call("server_send_meeting_signal", signal)->dump(), "null");

    // Only frames sent from here on can be in the queue; the two calls above aren't made up for
    // later.
    auto queue = std::make_shared<WsQueue>(runtime.executor());
    client->ws_sender->with([&](auto& q) { q = queue; });
    // The frames need no session token and do not look at the connected flag.
    client->session_token->set(std::nullopt);
    client->ws_connected->store(false);
    EXPECT_EQ(call("server_send_org_typing", typing)->dump(), "null");
    EXPECT_EQ(call("server_send_meeting_signal", signal)->dump(), "null");
    EXPECT_EQ(call("server_send_meeting_signal",
                   R"({"orgId":"o1","meetingId":"m1","signalType":"ice","toPk":"P","data":null})")
                  ->dump(),
              "null");
    // The signal type is appended to org_meeting_, so offer gives org_meeting_offer. The inner
    // keys come out sorted, sdp before type, and null data is kept. The second and third literals
    // join into one string, so there are three frames for the three calls.
    const std::string expected[] = {
        R"({"payload":{"channel_id":"c1","is_typing":true,"nickname":"anna","org_id":"o1"},"type":"org_typing"})",
        R"({"payload":{"data":{"sdp":"S","type":"offer"},"meeting_id":"m1","org_id":"o1","to_pk":"P"},)"
        R"("type":"org_meeting_offer"})",
        R"({"payload":{"data":null,"meeting_id":"m1","org_id":"o1","to_pk":"P"},"type":"org_meeting_ice"})",
    };
    for (const auto& text : expected) {
        auto queued = run(queue->receive());
        ASSERT_TRUE(queued);
        EXPECT_EQ(queued->kind, WsMessage::Kind::text);
        EXPECT_EQ(queued->data, text);
    }

    // Without a client the typing notice is quietly nothing, the signal an error.
    state().server_client.set(nullptr);
    EXPECT_EQ(call("server_send_org_typing", typing)->dump(), "null");
    EXPECT_EQ(error_of(call("server_send_meeting_signal", signal)), "Not connected");
    // A closed queue drops the frame.
    state().server_client.set(client);
    queue->close();
    EXPECT_EQ(call("server_send_org_typing", typing)->dump(), "null");
    // The null answer says nothing about delivery: the frame is gone, and receive() finds no
    // message.
    EXPECT_FALSE(run(queue->receive()));
}

class OrgUploadTest : public OrgTest {
protected:
    // file_name_json is inserted as it stands, so the caller supplies its quotes; mime goes
    // between quotes and must already be escaped for JSON. data is JSON text too, normally a list
    // of numbers.
    static std::string args(const std::string& file_name_json, const std::string& mime, const std::string& data) {
        return R"({"orgId":"o1","channelId":"c1","fileName":)" + file_name_json + R"(,"mimeType":")" + mime +
               R"(","data":)" + data + "}";
    }
    // Must match the o1 and c1 in args(), or the scripted replies wouldn't apply.
    static constexpr const char* kPath = "/api/v1/orgs/o1/channels/c1/files";
};

TEST_F(OrgUploadTest, SendsOneFilePartFromTheBytes) {
    server.script("POST", kPath, raw_reply(201, R"({"data":{"id":"f1","original_name":"x.png"}})"));
    auto answer = call("server_upload_org_file", args(R"("x.png")", "image/png", "[137,80,78,71]"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"id":"f1","original_name":"x.png"})");

    auto seen = server.requests_to("POST", kPath);
    ASSERT_EQ(seen.size(), 1u);
    const auto type = seen[0].header("content-type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    // The boundary is chosen by the sender and can't be known beforehand, so it is read from the
    // header and used to build the expected body.
    const std::string boundary = type.substr(prefix.size());
    // The whole body is compared byte by byte. The numbers 137, 80, 78 and 71 arrive as the byte
    // 89 hex and the letters PNG, not as text or base64. Each delimiter is two dashes and the
    // boundary, and the last one has two more dashes; without those a parser would look for a
    // further part.
    EXPECT_EQ(seen[0].body, "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.png\"\r\n"
                                "Content-Type: image/png\r\n\r\n\x89PNG\r\n--" +
                                boundary + "--\r\n");
    // The length covers the form around the file too, not just the four bytes of the file.
    EXPECT_EQ(seen[0].header("content-length").value_or(""), std::to_string(seen[0].body.size()));
    EXPECT_EQ(seen[0].header("authorization").value_or(""), "Bearer " + my_token());
}

TEST_F(OrgUploadTest, AFileNameCannotAddHeadersOrEndItsParameter) {
    // The fake server's own route parses the form and keeps what it read.
    auto org = call("server_create_org", R"({"name":"Acme","description":"","avatarUrl":""})");
    ASSERT_TRUE(org) << org.error();
    // No reply is scripted here, so the upload needs an organisation, a team and a channel that
    // the fake server really knows, made in that order because each step uses an id from an
    // earlier one.
    const std::string org_id = (*org)["id"];
    auto team = call("server_create_team", R"({"orgId":")" + org_id + R"(","name":"T","description":"","isPrivate":false})");
    ASSERT_TRUE(team) << team.error();
    auto channel = call("server_create_org_channel", R"({"orgId":")" + org_id + R"(","teamId":")" +
                                                         std::string((*team)["id"]) +
                                                         R"(","name":"files","channelType":"files","isPrivate":false})");
    ASSERT_TRUE(channel) << channel.error();
    const std::string channel_id = (*channel)["id"];
    // Unescaped, the quote would end the filename, the next words would set a second name, the
    // line break would start a header, and the blank line would end the headers, leaving b.txt as
    // the start of the content.
    const std::string evil = "a\"; name=\"other\r\nX-Evil: 1\r\n\r\nb.txt";
    auto answer = call("server_upload_org_file",
                       R"({"orgId":")" + org_id + R"(","channelId":")" + channel_id +
                           R"(","fileName":)" + nlohmann::json(evil).dump() +
                           R"(,"mimeType":"text/plain; charset=\"utf-8\"","data":[104,105]})");
    ASSERT_TRUE(answer) << answer.error();
    // The server undoes the escapes, so the stored name is the original, quotes and line breaks
    // included: nothing is stripped or replaced for good.
    EXPECT_EQ((*answer)["original_name"], evil);
    EXPECT_EQ((*answer)["mime_type"], "text/plain; charset=\"utf-8\"");
    EXPECT_EQ((*answer)["size_bytes"], 2);
    auto seen = server.requests_to("POST", "/api/v1/orgs/" + org_id + "/channels/" + channel_id + "/files");
    ASSERT_EQ(seen.size(), 1u);
    // Three characters are escaped: the quote as %22, CR as %0D and LF as %0A. The semicolon,
    // equals sign, colon and spaces stay, as they can't end a quoted value.
    EXPECT_NE(seen[0].body.find("filename=\"a%22; name=%22other%0D%0AX-Evil: 1%0D%0A%0D%0Ab.txt\"\r\n"),
              std::string::npos)
        << seen[0].body;
    // X-Evil does occur in the body, but never at the start of a line, where it would be a header.
    EXPECT_EQ(seen[0].body.find("\r\nX-Evil"), std::string::npos);
}

TEST_F(OrgUploadTest, RepliesAndRefusals) {
    struct Case {
        int status;
        std::string body;
        std::string expected;  // error text, or "<ok: ...>"
    };
    // Upload failures carry the server's text without the status, unlike the other commands: 403
    // with an empty body leaves just the prefix. A data member doesn't turn a 500 into a success,
    // and a 2xx reply without one gives null.
    const Case cases[] = {
        {413, "Payload Too Large", "Upload failed: Payload Too Large"},
        {403, "", "Upload failed: "},
        {500, R"({"data":{"id":"f"}})", R"(Upload failed: {"data":{"id":"f"}})"},
        {200, "{}", "<ok: null>"},
        {201, R"({"data":[1]})", "<ok: [1]>"},
    };
    for (const auto& c : cases) {
        server.script("POST", kPath, raw_reply(c.status, c.body));
        // The empty list is a file of no bytes, and the last two rows show that it can be
        // uploaded.
        EXPECT_EQ(error_of(call("server_upload_org_file", args(R"("f")", "application/octet-stream", "[]"))),
                  c.expected);
    }
    server.script("POST", kPath, raw_reply(200, "<html>ok</html>"));
    EXPECT_EQ(error_of(call("server_upload_org_file", args(R"("f")", "text/html", "[1]"))),
              "error decoding response body");

    // Media types that do not parse fail before anything is sent, but after the session check.
    server.clear_requests();
    // The strings are put into JSON text, so the escaped line break here becomes a real one after
    // parsing, and the escaped quote a real quote. The values cover a missing slash, an empty half
    // on either side, a parameter without a value, a line break and a quoted value that never
    // closes.
    for (const char* bad : {"", "image", "image/", "/png", "text/plain; charset", "text/plain\\r\\nX-A: b",
                            "text/plain; a=\\\"x"}) {
        EXPECT_EQ(error_of(call("server_upload_org_file", args(R"("f")", bad, "[1]"))),
                  social::kInvalidMediaType)
            << bad;
    }
    // The media type stays bad in the next two checks, so the answers show the order: client
    // first, then session, then media type.
    client->session_token->set(std::nullopt);
    EXPECT_EQ(error_of(call("server_upload_org_file", args(R"("f")", "image", "[1]"))), "Not authenticated");
    state().server_client.set(nullptr);
    EXPECT_EQ(error_of(call("server_upload_org_file", args(R"("f")", "image", "[1]"))), "Not connected");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(OrgUploadTest, AFileOverTheInterfaceLimitIsNeverSent) {
    // Built in memory instead of as JSON text, where each byte would take at least two characters.
    CommandArgs a;
    a.put("orgId", std::string("o1"));
    a.put("channelId", std::string("c1"));
    a.put("fileName", std::string("big.bin"));
    a.put("mimeType", std::string("application/octet-stream"));
    a.put("data", std::vector<std::uint8_t>(kMaxUploadBytes + 1, 7));
    // The client and the session are in place, so the size, one byte over the limit, is the only
    // reason to refuse.
    EXPECT_EQ(error_of(call_direct("server_upload_org_file", std::move(a))), org::kFileTooLarge);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tarnik::testing
