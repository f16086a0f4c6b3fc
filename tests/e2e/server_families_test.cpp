// The real program over the browser bridge against the fake relay server: one server command of
// each family of the social services and of the organisation workspace, with its answer and
// the request the server received. The program logs in by itself once it has an identity, so
// what is tested here includes the endpoints from the environment, the challenge login and the
// session token each command sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <random>

#include "support/temp_dir.h"
#include "common/codec.h"
#include "e2e/bridge_client.h"
#include "support/build_paths.h"
#include "fake_server.h"

namespace tarnik::test {
namespace {

using Vars = std::map<std::string, std::string>;

constexpr auto kCommandWait = 15000ms;

// Encodes 32 random bytes in base58. Each call makes a new user, so tests that share the one
// server do not meet each other's contacts and chats.
std::string some_public_key() {
    std::random_device random;
    Bytes raw(32);
    for (auto& b : raw) b = static_cast<std::uint8_t>(random());
    return base58_encode(raw);
}

// Builds the answer that a test tells the fake server to give in place of its own.
fake::Reply reply(int status, std::string body) {
    fake::Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// One program, logged in to one fake server, shared by the tests of this file: starting the
// program and its login is the slow part, and the families do not disturb each other.
class ServerFamiliesTest : public ::testing::Test {
protected:
    // Runs once, before the first test. The server comes first because the program's environment
    // holds its addresses, and the identity comes last because it sets off the login. A failed
    // assertion leaves this function early, with the later pointers still null.
    static void SetUpTestSuite() {
        server = new fake::FakeServer();
        data = new tarnik::testing::TempDir();
        BridgeProcess::Options options;
        options.program = testing::build_paths::program;
        options.env = {{"TARNIK_DATA_DIR", data->path().string()},
                       {"TARNIK_SERVER_URL", server->rest_url()},
                       {"TARNIK_WS_URL", server->ws_url()},
                       {"TARNIK_CA_FILE", server->ca_file()}};
        auto started = BridgeProcess::start(options);
        ASSERT_TRUE(started) << started.error();
        // The static pointer takes ownership from here on, and TearDownTestSuite deletes it.
        program = started->release();
        auto connected = program->connect();
        ASSERT_TRUE(connected) << connected.error();
        client = connected->release();

        auto created = client->invoke("create_identity", {{"nickname", "Anna"}}, kCommandWait);
        ASSERT_TRUE(created) << created.error();
        // Set only once the identity exists, so a null `me` tells SetUp that the setup stopped
        // before that point.
        me = new std::string((*created)["public_key"].get<std::string>());
        // The identity starts the login: challenge, token, then the socket.
        ASSERT_TRUE(fake::FakeServer::wait_for(
            [] {
                // Asked again until both flags are true or 30 seconds have passed. A call that
                // fails counts as not yet, not as an error.
                auto status = client->invoke("server_status");
                return status && (*status)["authenticated"] == true && (*status)["connected"] == true;
            },
            30s))
            << "the program did not log in";
        // Exactly one session and one socket: a program that logged in twice or opened a second
        // connection would fail here.
        ASSERT_EQ(server->sessions_of(*me).size(), 1u);
        ASSERT_EQ(server->open_sockets(*me), 1u);
        // The page learns of both as events.
        for (const char* event : {"server-authenticated", "server-connected"}) {
            auto frame = client->wait_event(event, kCommandWait);
            ASSERT_TRUE(frame) << event << ": " << frame.error();
        }
    }

    // Takes things down in the reverse order of use: the client before the program it is connected
    // to, and the server after the program has ended. Each pointer is set to null once deleted,
    // and deleting one that was never set does nothing.
    static void TearDownTestSuite() {
        delete client;
        client = nullptr;
        if (program) {
            // A stop that fails turns into -1, which can never equal the expected 0, and its error
            // text is shown.
            auto code = program->stop(SIGTERM, 20000ms);
            EXPECT_EQ(code.value_or(-1), 0) << (code ? "" : code.error());
        }
        delete program;
        program = nullptr;
        delete me;
        me = nullptr;
        delete data;
        data = nullptr;
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        // Without a client or an identity a test could only fail on a null pointer, so it is
        // skipped; the cause is already reported by SetUpTestSuite.
        if (!client || !me) GTEST_SKIP() << "the program did not come up";
        // A wait that timed out in an earlier test leaves its connection unusable: the next
        // test gets a fresh one to the same program.
        if (!client->invoke("server_status")) {
            // Cleared before the new connection is tried. If that fails, the assertion returns
            // with `client` null, and the next SetUp skips its test instead of using a deleted
            // object.
            delete client;
            client = nullptr;
            auto connected = program->connect();
            ASSERT_TRUE(connected) << connected.error();
            client = connected->release();
        }
    }

    // One server command as the interface runs it: the arguments and the request path may use
    // what earlier steps kept in `vars`; `check` looks at the answer (and may keep ids).
    struct Step {
        const char* family;
        const char* command;
        // A function and not a plain value, because the step list is built before any step runs:
        // an id made by the first step is not yet in `vars` then.
        std::function<Json(const Vars&)> args;
        std::function<void(const Json&, Vars&)> check;
        const char* method;
        std::function<std::string(const Vars&)> path;  // raw path the server must see once
        const char* event = nullptr;                   // an event the program must pass on
    };

    // Runs the steps in order. For each it sends the command, checks the answer, then looks at
    // what the server received: one request with the expected method and path, carrying a session
    // token of this user. A fatal failure ends the run, since later steps need the ids of earlier
    // ones.
    static void run_steps(const std::vector<Step>& steps, Vars& vars) {
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(step.family) + ": " + step.command);
            // Forgets earlier requests, so that the count of exactly one below belongs to this
            // step alone. Creating and listing organisations use the same path, for instance.
            server->clear_requests();
            const Json args = step.args(vars);
            auto answer = client->invoke(step.command, args, kCommandWait);
            ASSERT_TRUE(answer) << answer.error();
            step.check(*answer, vars);
            // An ASSERT inside `check` returns only from that function, so the failure has to be
            // looked for here to stop the run.
            if (::testing::Test::HasFatalFailure()) return;

            // Worked out after `check`, so it can also use an id that this step's own answer
            // supplied.
            const std::string path = step.path(vars);
            auto seen = server->requests_to(step.method, path);
            // None would mean that the command answered without asking the server, and two that it
            // sent the request twice.
            ASSERT_EQ(seen.size(), 1u) << step.method << " " << path << " was not received once";
            // Read anew for every step, so a token from a later login counts as well as the first.
            const auto tokens = server->sessions_of(*me);
            // A missing header becomes an empty string, which matches no "Bearer " text and so
            // fails the check below.
            const std::string auth = seen[0].header("authorization").value_or("");
            EXPECT_TRUE(std::any_of(tokens.begin(), tokens.end(), [&](const auto& t) { return auth == "Bearer " + t; }))
                << "the request carries the program's session token";
            // Steps without an event leave this null. A missing event is recorded but does not
            // stop the run, since no later step depends on it.
            if (step.event) {
                auto event = client->wait_event(step.event, kCommandWait);
                EXPECT_TRUE(event) << step.event << ": " << event.error();
            }
        }
    }

    // Requests the server received below a path (the program's own background requests go
    // elsewhere).
    static std::size_t requests_under(const std::string& prefix) {
        std::size_t n = 0;
        // rfind with position 0 tests only the start of the path. With the prefix "/api/v1/orgs/",
        // the path "/api/v1/orgs/o1/channels/c1/files" counts, but "/api/v1/orgs" does not.
        for (const auto& r : server->requests()) n += r.path.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // A key that was never kept gives a visible mark instead of an exception: a path would read
    // "/api/v1/channels/<unset channel>/posts", and the failure message then names the missing id.
    static std::string text(const Vars& vars, const std::string& key) {
        auto it = vars.find(key);
        return it == vars.end() ? std::string("<unset " + key + ">") : it->second;
    }

    // Static because the suite's setup and teardown are static and every test uses the same
    // objects; a new fixture object for each test does not reset them.
    static inline fake::FakeServer* server = nullptr;
    static inline tarnik::testing::TempDir* data = nullptr;
    static inline BridgeProcess* program = nullptr;
    static inline BridgeClient* client = nullptr;
    static inline std::string* me = nullptr;
};

// Runs one chain of steps as the logged-in user, with Ann and Bob existing only on the fake
// server. The order matters: the channel post needs the channel's id, and the support history
// needs the message sent before it.
TEST_F(ServerFamiliesTest, SocialServices) {
    const std::string ann = some_public_key();
    const std::string bob = some_public_key();
    server->login(ann);
    server->login(bob);
    // The two lookups below rest on these values: "ann" is the custom id asked for by
    // server_get_user, and the search for "Ann L" has to find the nickname "Ann Lee".
    server->set_profile(ann, {{"nickname", "Ann Lee"}, {"custom_id", "ann"}, {"is_verified", true}});

    // Polls, pins and scheduled messages live in a direct chat; a nudge makes one with Bob.
    auto nudged = client->invoke("send_nudge", {{"recipientPk", bob}}, kCommandWait);
    ASSERT_TRUE(nudged) << nudged.error();
    // The chat's id is read from the server, so the steps do not depend on the form of the nudge's
    // answer.
    const auto chat_id = server->chat_between(*me, bob);
    ASSERT_TRUE(chat_id);
    Vars vars{{"chat", *chat_id}, {"ann", ann}, {"bob", bob}};
    // Placed on the server directly, so that the listing step has exactly one message to find and
    // can compare its id.
    const std::string held = server->add_scheduled(*chat_id, "позже");

    const std::vector<Step> steps = {
        {"users", "server_get_user", [](const Vars&) { return Json{{"pkOrCustomId", "ann"}}; },
         [&](const Json& a, Vars&) {
             // The user was asked for by custom id, and the answer has to lead back to the public
             // key.
             EXPECT_EQ(a["public_key"], ann);
             EXPECT_EQ(a["nickname"], "Ann Lee");
             EXPECT_EQ(a["is_verified"], true);
         },
         "GET", [](const Vars&) { return std::string("/api/v1/users/ann"); }},
        {"users", "server_search_users", [](const Vars&) { return Json{{"query", "Ann L"}}; },
         [&](const Json& a, Vars&) {
             ASSERT_EQ(a.size(), 1u) << a.dump();
             EXPECT_EQ(a[0]["public_key"], ann);
         },
         "GET", [](const Vars&) { return std::string("/api/v1/users/search"); }},
        {"contacts", "send_contact_request", [&](const Vars&) { return Json{{"recipientPk", ann}}; },
         [](const Json& a, Vars&) { EXPECT_TRUE(a.is_null()) << a.dump(); }, "POST",
         [](const Vars&) { return std::string("/api/v1/contacts"); }},
        {"channels", "server_create_channel",
         [](const Vars&) { return Json{{"name", "Новости"}, {"description", "d"}, {"avatarUrl", ""}}; },
         [](const Json& a, Vars& v) {
             EXPECT_EQ(a["name"], "Новости");
             EXPECT_EQ(a["is_owner"], true);
             ASSERT_TRUE(a["id"].is_string()) << a.dump();
             // Kept for the next step, which uses it both as an argument and in its path.
             v["channel"] = a["id"];
         },
         "POST", [](const Vars&) { return std::string("/api/v1/channels"); }},
        {"channels", "server_post_channel",
         [](const Vars& v) { return Json{{"channelId", text(v, "channel")}, {"content", "первый"}}; },
         [](const Json& a, Vars&) {
             EXPECT_EQ(a["content"], "первый");
             EXPECT_EQ(a["channel_name"], "Новости");
         },
         "POST", [](const Vars& v) { return "/api/v1/channels/" + text(v, "channel") + "/posts"; }},
        {"store", "server_get_store", [](const Vars&) { return Json::object(); },
         [](const Json& a, Vars&) {
             // These counts come from the store that the fake server offers, so they have to
             // change along with it. The user's own packs are an empty list, not null.
             EXPECT_EQ(a["sticker_packs"].size(), 2u);
             EXPECT_EQ(a["gifts"].size(), 2u);
             EXPECT_EQ(a["my_sticker_packs"], Json::array());
         },
         "GET", [](const Vars&) { return std::string("/api/v1/store/packs"); }},
        {"polls", "server_create_poll",
         [](const Vars& v) {
             return Json{{"chatServerId", text(v, "chat")},
                         {"question", "Куда?"},
                         {"options", {"a", "b"}},
                         {"isMultiple", false},
                         {"isAnonymous", true}};
         },
         [](const Json& a, Vars&) {
             EXPECT_EQ(a["question"], "Куда?");
             EXPECT_EQ(a["options"].size(), 2u) << a.dump();
         },
         "POST", [](const Vars& v) { return "/api/v1/chats/" + text(v, "chat") + "/polls"; }},
        {"pins", "server_pin_message",
         [](const Vars& v) { return Json{{"chatServerId", text(v, "chat")}, {"messageId", "m1"}}; },
         [&](const Json&, Vars& v) { EXPECT_EQ(server->pinned(text(v, "chat")), std::optional<std::string>("m1")); },
         "POST", [](const Vars& v) { return "/api/v1/chats/" + text(v, "chat") + "/pin"; }},
        {"scheduled", "server_list_scheduled", [](const Vars& v) { return Json{{"chatServerId", text(v, "chat")}}; },
         [&](const Json& a, Vars&) {
             ASSERT_EQ(a.size(), 1u) << a.dump();
             EXPECT_EQ(a[0]["id"], held);
             EXPECT_EQ(a[0]["content"], "позже");
         },
         "GET", [](const Vars& v) { return "/api/v1/chats/" + text(v, "chat") + "/scheduled"; }},
        {"support", "send_support_message", [](const Vars&) { return Json{{"message", "помогите"}}; },
         [](const Json&, Vars&) {}, "POST", [](const Vars&) { return std::string("/api/v1/support"); }},
        {"support", "get_support_history", [](const Vars&) { return Json::object(); },
         [](const Json& a, Vars&) {
             // One entry, the message sent by the step before; a support message added anywhere
             // earlier in this suite would change the count.
             ASSERT_EQ(a.size(), 1u) << a.dump();
             EXPECT_EQ(a[0]["message"], "помогите");
         },
         "GET", [](const Vars&) { return std::string("/api/v1/support/my"); }},
    };
    run_steps(steps, vars);
    if (HasFatalFailure()) return;

    // The command's own answer was null, so only the server's record shows that the request
    // reached Ann and is still pending.
    const auto requests = server->contact_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].contact_pk, ann);
    EXPECT_EQ(requests[0].status, "pending");
}

// Builds a workspace step by step: the organisation, a team in it, a channel in that team, then
// messages, tasks, files and a meeting in the channel. Each creating step keeps the id that the
// later ones need.
TEST_F(ServerFamiliesTest, OrganisationWorkspace) {
    Vars vars;
    // The path helpers read `vars` when they are called, not when the list is built. They are
    // captured by value, so each step holds its own copy, and `channel` extends what `org`
    // returns.
    auto org = [](const Vars& v) { return "/api/v1/orgs/" + text(v, "org"); };
    auto channel = [org](const Vars& v) { return org(v) + "/channels/" + text(v, "channel"); };
    auto ids = [](const Vars& v) { return Json{{"orgId", text(v, "org")}, {"channelId", text(v, "channel")}}; };
    // Takes `base` as a copy and merges the other arguments into it. The two ids joined with
    // content and contentType give four arguments, and on an equal key the value from `more` wins.
    auto with = [](Json base, const Json& more) {
        base.update(more);
        return base;
    };

    const std::vector<Step> steps = {
        {"organisations", "server_create_org",
         [](const Vars&) { return Json{{"name", "Acme"}, {"slug", "acme"}, {"description", ""}, {"avatarUrl", ""}}; },
         [](const Json& a, Vars& v) {
             EXPECT_EQ(a["slug"], "acme");
             ASSERT_TRUE(a["id"].is_string()) << a.dump();
             v["org"] = a["id"];
         },
         "POST", [](const Vars&) { return std::string("/api/v1/orgs"); }},
        {"organisations", "server_get_orgs", [](const Vars&) { return Json::object(); },
         [](const Json& a, Vars& v) {
             // The organisation just made must be the only one, with its maker as owner. Another
             // test that makes one for this user on the shared server would break the count.
             ASSERT_EQ(a.size(), 1u) << a.dump();
             EXPECT_EQ(a[0]["id"], text(v, "org"));
             EXPECT_EQ(a[0]["my_role"], "owner");
         },
         "GET", [](const Vars&) { return std::string("/api/v1/orgs"); }},
        {"org channels", "server_create_team",
         [](const Vars& v) {
             return Json{{"orgId", text(v, "org")}, {"name", "Core"}, {"description", ""}, {"isPrivate", false}};
         },
         [](const Json& a, Vars& v) {
             EXPECT_EQ(a["name"], "Core");
             ASSERT_TRUE(a["id"].is_string()) << a.dump();
             // The team's id goes into the next step's arguments, although the channel's path does
             // not contain it.
             v["team"] = a["id"];
         },
         "POST", [org](const Vars& v) { return org(v) + "/teams"; }},
        {"org channels", "server_create_org_channel",
         [](const Vars& v) {
             return Json{{"orgId", text(v, "org")}, {"teamId", text(v, "team")}, {"name", "general"},
                         {"channelType", "general"}, {"isPrivate", false}};
         },
         [](const Json& a, Vars& v) {
             EXPECT_EQ(a["name"], "general");
             ASSERT_TRUE(a["id"].is_string()) << a.dump();
             v["channel"] = a["id"];
         },
         "POST", [org](const Vars& v) { return org(v) + "/channels"; }},
        {"org messages", "server_send_org_message",
         [=](const Vars& v) { return with(ids(v), {{"content", "привет"}, {"contentType", "text"}}); },
         [](const Json& a, Vars& v) {
             EXPECT_EQ(a["content"], "привет");
             ASSERT_TRUE(a["id"].is_string()) << a.dump();
             v["message"] = a["id"];
         },
         "POST", [channel](const Vars& v) { return channel(v) + "/messages"; }},
        {"org messages", "server_get_org_messages",
         [=](const Vars& v) { return with(ids(v), {{"limit", 50}, {"offset", 0}}); },
         [](const Json& a, Vars& v) {
             // The one message must be the one sent in the step before, recognised by the id kept
             // there.
             ASSERT_EQ(a.size(), 1u) << a.dump();
             EXPECT_EQ(a[0]["id"], text(v, "message"));
         },
         "GET", [channel](const Vars& v) { return channel(v) + "/messages"; }},
        {"tasks", "server_create_org_task",
         [=](const Vars& v) { return with(ids(v), {{"payload", {{"title", "Ship"}, {"priority", "high"}}}}); },
         [](const Json& a, Vars&) {
             // The title and priority were sent nested in `payload` but come back at the top level
             // of the answer. This step also waits for the org-task-update event.
             EXPECT_EQ(a["title"], "Ship");
             EXPECT_EQ(a["priority"], "high");
         },
         "POST", [channel](const Vars& v) { return channel(v) + "/tasks"; }, "org-task-update"},
        {"calendar", "server_create_org_calendar_event",
         [](const Vars& v) {
             return Json{{"orgId", text(v, "org")},
                         {"payload", {{"title", "Plan"}, {"start_at", "2024-06-10T09:00:00Z"}}}};
         },
         [](const Json& a, Vars&) { EXPECT_EQ(a["title"], "Plan"); }, "POST",
         [org](const Vars& v) { return org(v) + "/calendar"; }, "org-calendar-created"},
        // The interface sends a file's bytes as a list of numbers among the other arguments.
        {"files", "server_upload_org_file",
         [=](const Vars& v) {
             // The numbers 104, 105 and 10 are the bytes of "hi\n", hence the size of 3 in the
             // answer and the text looked for in the upload's body.
             return with(ids(v),
                         {{"fileName", "отчёт.txt"}, {"mimeType", "text/plain"}, {"data", {104, 105, 10}}});
         },
         [channel](const Json& a, Vars& v) {
             EXPECT_EQ(a["original_name"], "отчёт.txt");
             EXPECT_EQ(a["mime_type"], "text/plain");
             EXPECT_EQ(a["size_bytes"], 3);
             // run_steps cleared the list before this step, so the only upload there is the one
             // just made.
             auto uploads = server->requests_to("POST", channel(v) + "/files");
             ASSERT_EQ(uploads.size(), 1u);
             // In a multipart body an empty line ends the part's headers, and "\r\n--" begins the
             // next boundary. Matching from one to the other proves that nothing was added to the
             // three bytes or lost from them.
             EXPECT_NE(uploads[0].body.find("Content-Type: text/plain\r\n\r\nhi\n\r\n--"), std::string::npos)
                 << "the file part carries the bytes as given";
         },
         "POST", [channel](const Vars& v) { return channel(v) + "/files"; }},
        {"meetings", "server_start_meeting", [=](const Vars& v) { return ids(v); },
         [](const Json& a, Vars& v) {
             EXPECT_EQ(a["created_by"], *me);
             ASSERT_TRUE(a["id"].is_string()) << a.dump();
             // The next step ends the meeting by this id, and the query after the run depends on
             // that end.
             v["meeting"] = a["id"];
         },
         "POST", [channel](const Vars& v) { return channel(v) + "/meetings"; }},
        {"meetings", "server_end_meeting",
         [](const Vars& v) { return Json{{"orgId", text(v, "org")}, {"meetingId", text(v, "meeting")}}; },
         [](const Json& a, Vars&) { EXPECT_TRUE(a.is_null()) << a.dump(); }, "POST",
         [org](const Vars& v) { return org(v) + "/meetings/" + text(v, "meeting") + "/end"; }},
    };
    run_steps(steps, vars);
    if (HasFatalFailure()) return;

    // The channel's only meeting was ended by the last step, so the answer must succeed and be
    // null.
    auto active = client->invoke("server_get_active_meeting", ids(vars), kCommandWait);
    ASSERT_TRUE(active) << active.error();
    EXPECT_TRUE(active->is_null()) << active->dump();
}

// Compares exact error texts for commands stopped before sending and for those the server refused.
// The number of requests tells the two apart: 0 for a bad path segment, 1 for a refusal by the
// server.
TEST_F(ServerFamiliesTest, FailuresComeBackAsTheCommandsError) {
    const std::string bob = some_public_key();
    server->login(bob);
    struct Case {
        const char* what;
        const char* command;
        Json args;
        std::string error;
        // An empty function means that the server answers by its own rules, as for the unknown
        // gift.
        std::function<void()> script;  // what the server is told to answer, if anything
        std::string prefix;            // of the paths the command could have asked
        std::size_t requests;          // requests there the server then saw
    };
    // The server's refusals take different forms: the contact and gift errors carry the status
    // code, its name and the body, while the upload error carries the body text alone.
    const Case cases[] = {
        {"an id that would name another route", "server_delete_org_file",
         {{"orgId", "o1"}, {"channelId", ".."}, {"fileId", "f1"}}, "Invalid value for path segment `channelId`", {}, "/api/v1/orgs/", 0},
        {"a user id of ..", "server_get_user", {{"pkOrCustomId", ".."}}, "Invalid value for path segment `pkOrCustomId`",
         {}, "/api/v1/users/", 0},
        {"the server's error body", "send_contact_request", {{"recipientPk", bob}},
         "Add contact error 409 Conflict: already requested",
         [] { server->script("POST", "/api/v1/contacts", reply(409, "already requested")); },
         "/api/v1/contacts", 1},
        {"the server's own refusal", "server_send_gift", {{"giftId", "nope"}, {"toPk", bob}},
         "Send gift error 404 Not Found: gift not found", {}, "/api/v1/store/gifts/send", 1},
        {"a refused upload", "server_upload_org_file",
         {{"orgId", "o1"}, {"channelId", "c1"}, {"fileName", "a"}, {"mimeType", "text/plain"}, {"data", {1}}},
         "Upload failed: Payload Too Large",
         [] { server->script("POST", "/api/v1/orgs/o1/channels/c1/files", reply(413, "Payload Too Large")); },
         "/api/v1/orgs/", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comes before the command so that requests left from the previous case are not counted.
        server->clear_requests();
        if (c.script) c.script();
        auto answer = client->invoke(c.command, c.args, kCommandWait);
        // If the command succeeds against expectation, its answer is printed to show what came
        // back.
        ASSERT_FALSE(answer) << answer->dump();
        EXPECT_EQ(answer.error(), c.error);
        // Counts by prefix and not by full path, so a request that went to a neighbouring route
        // would be noticed too.
        EXPECT_EQ(requests_under(c.prefix), c.requests);
    }

    // A bytes call carries no named arguments: a command that takes some refuses it whole,
    // before anything is sent.
    server->clear_requests();
    // Sends the same three bytes as the upload step above, but as the whole payload. The returned
    // id is needed to pick out the reply.
    auto id = client->send_bytes_request("server_upload_org_file", "hi\n");
    ASSERT_TRUE(id) << id.error();
    // The refusal is itself a reply frame, so waiting for it succeeds, and the failure shows only
    // in its `ok` field.
    auto frame = client->wait_reply(*id, kCommandWait);
    ASSERT_TRUE(frame) << frame.error();
    // The error names orgId although the call lacks the other arguments too: one missing name is
    // enough to refuse the command.
    EXPECT_EQ(*frame, (Json{{"id", *id},
                            {"ok", false},
                            {"error", "invalid args `orgId` for command `server_upload_org_file`: command "
                                      "server_upload_org_file expected a value for key orgId but the IPC call "
                                      "used a bytes payload"}}));
    // No request below the organisations' path confirms that the refusal came from the program
    // itself and not from the server.
    EXPECT_EQ(requests_under("/api/v1/orgs/"), 0u);
    EXPECT_TRUE(client->invoke("server_status")) << "the connection still serves";
}

}  // namespace
}  // namespace tarnik::test
