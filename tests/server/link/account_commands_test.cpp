// The second-factor and session commands against the fake relay server: one authenticated
// request each, the server's JSON reply as the value.
#include "support/auth_fixture.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;

// One command with sample arguments, and the method and path its request must have.
struct AccountCommand {
    const char* name;
    Json args;
    const char* method;
    std::string path;
};

// The table is built on the first call and shared by later ones, so callers get a reference that
// stays valid for the rest of the run. The argument "abc" of the revoke command reappears as the
// last segment of its path.
const std::vector<AccountCommand>& all_commands() {
    static const std::vector<AccountCommand> commands = {
        {"server_totp_setup", Json::object(), "POST", "/api/v1/me/2fa/setup"},
        {"server_totp_enable", {{"code", "123456"}}, "POST", "/api/v1/me/2fa/enable"},
        {"server_totp_disable", {{"code", "123456"}}, "DELETE", "/api/v1/me/2fa"},
        {"server_totp_status", Json::object(), "GET", "/api/v1/me/2fa/status"},
        {"server_list_sessions", Json::object(), "GET", "/api/v1/me/sessions"},
        {"server_revoke_session", {{"sessionToken", "abc"}}, "DELETE", "/api/v1/me/sessions/abc"},
        {"server_revoke_all_sessions", Json::object(), "DELETE", "/api/v1/me/sessions"},
    };
    return commands;
}

// GoogleTest builds a new fixture object for each test, so each test logs in under a fresh random
// key.
class AccountCommandsTest : public AuthCommandTest {
protected:
    std::string me = random_public_key();
};

TEST_F(AccountCommandsTest, WithoutClientOrTokenNothingIsSent) {
    for (const auto& c : all_commands()) {
        SCOPED_TRACE(c.name);
        auto reply = call(c.name, c.args);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "Not connected");
    }
    // The refused commands must not have created a client as a side effect.
    EXPECT_EQ(shared_client(), nullptr);

    // A client whose token was cleared (as a disconnect does) stays, and asks for a login.
    log_in_shared(me);
    // Only the token is removed and the client object remains, which is why the error changes from
    // "Not connected" to "Not authenticated".
    shared_client()->session_token->set(std::nullopt);
    // Drops the requests made by the login, so the check for an empty list at the end sees only
    // what the commands sent.
    server.clear_requests();
    for (const auto& c : all_commands()) {
        SCOPED_TRACE(c.name);
        auto reply = call(c.name, c.args);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "Not authenticated");
    }
    // Shows the order of the checks: with neither a login nor a usable session token, the missing
    // login is reported. The complaint about the empty token appears only when logged in, as in
    // SessionTokenStaysOneSegment.
    auto empty = call("server_revoke_session", {{"sessionToken", ""}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Not authenticated");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountCommandsTest, EachCommandSendsItsRequestWithTheBearerToken) {
    const std::string token = log_in_shared(me);
    for (const auto& c : all_commands()) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        // The wildcards match whatever method and path the command uses, so a wrong request still
        // gets a reply and is then caught by the comparisons below.
        server.script("*", "*", fake::Reply{200, R"({"seen":true})"});
        auto reply = call(c.name, c.args);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->dump(), R"({"seen":true})");
        auto sent = server.requests();
        // Must stop the test on failure, because the lines below index the first request.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].target, c.path);
        EXPECT_EQ(sent[0].header("authorization"), "Bearer " + token);
        // Only the two commands that take a code send a body. The session token travels in the
        // path instead, so its request has an empty body.
        if (c.args.contains("code")) {
            // The disable's DELETE carries the body as well.
            EXPECT_EQ(sent[0].body, R"({"code":"123456"})");
            EXPECT_EQ(sent[0].header("content-type"), "application/json");
        } else {
            EXPECT_EQ(sent[0].body, "");
        }
    }
}

// The steps build on one another through the server's state, from off to set up, on and off again,
// so their order matters.
TEST_F(AccountCommandsTest, SecondFactorLifecycle) {
    log_in_shared(me);
    auto status = call("server_totp_status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->dump(), R"({"enabled":false})");

    auto setup = call("server_totp_setup");
    ASSERT_TRUE(setup) << setup.error();
    ASSERT_TRUE((*setup)["secret"].is_string());
    const std::string secret = (*setup)["secret"];
    EXPECT_EQ((*setup)["otp_auth"], "otpauth://totp/Tarnik:" + me + "?secret=" + secret + "&issuer=Tarnik");

    // A wrong code is the server's refusal, returned as the value.
    std::string code = server.totp_code(me);
    std::string wrong = code;
    // Changes the last digit so that the code surely differs from the right one: 123456 becomes
    // 123450, and 123450 becomes 123451.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    auto refused = call("server_totp_enable", {{"code", wrong}});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->dump(), R"({"error":"invalid code"})");
    // Asks the fake server directly, so the check does not rest on what the client reports.
    EXPECT_FALSE(server.totp_enabled(me));

    auto enabled = call("server_totp_enable", {{"code", code}});
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_EQ(enabled->dump(), R"({"enabled":true})");
    EXPECT_EQ(call("server_totp_status")->dump(), R"({"enabled":true})");
    // Repeating the enable is answered by the server as well, and its refusal again arrives as a
    // value and not as an error.
    auto again = call("server_totp_enable", {{"code", code}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->dump(), R"({"error":"2fa already enabled"})");

    auto kept = call("server_totp_disable", {{"code", wrong}});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->dump(), R"({"error":"invalid code"})");
    EXPECT_TRUE(server.totp_enabled(me));

    // The code is requested anew and not reused from above, since a TOTP code changes with time.
    auto disabled = call("server_totp_disable", {{"code", server.totp_code(me)}});
    ASSERT_TRUE(disabled) << disabled.error();
    EXPECT_EQ(disabled->dump(), R"({"enabled":false})");
    EXPECT_EQ(call("server_totp_status")->dump(), R"({"enabled":false})");
}

TEST_F(AccountCommandsTest, SessionsListAndRevoke) {
    // The account ends up with three sessions: the one held by the shared client and two logins
    // made directly on the server, of which the client knows nothing.
    const std::string current = log_in_shared(me);
    const std::string laptop = server.login(me);
    const std::string phone = server.login(me);
    server.login(random_public_key());  // someone else's session stays out of the list

    auto list = call("server_list_sessions");
    ASSERT_TRUE(list) << list.error();
    ASSERT_TRUE(list->is_array());
    ASSERT_EQ(list->size(), 3u);
    // Counting makes sure that exactly one entry is marked as current. The token comparison alone
    // would also pass if no entry were marked.
    int currents = 0;
    for (const auto& s : *list) {
        if (s["current"] == true) {
            ++currents;
            EXPECT_EQ(s["token"], current);
        }
    }
    EXPECT_EQ(currents, 1);

    // The server confirms a revoke with 204 and no body: that is a success (null).
    auto revoked = call("server_revoke_session", {{"sessionToken", laptop}});
    ASSERT_TRUE(revoked) << revoked.error();
    EXPECT_TRUE(revoked->is_null());
    auto left = server.sessions_of(me);
    // Both checks are needed: the laptop's session is gone, and of the three sessions only that
    // one was removed.
    EXPECT_EQ(std::count(left.begin(), left.end(), laptop), 0);
    EXPECT_EQ(left.size(), 2u);

    auto unknown = call("server_revoke_session", {{"sessionToken", laptop}});
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(unknown->dump(), R"({"error":"session not found"})");

    auto all = call("server_revoke_all_sessions");
    ASSERT_TRUE(all) << all.error();
    // The laptop's session was revoked before, so the phone's is the only other one left and the
    // count is 1. The session that makes the call is spared.
    EXPECT_EQ(all->dump(), R"({"revoked":1})");
    EXPECT_EQ(server.sessions_of(me), std::vector<std::string>{current});
    (void)phone;

    // Revoking the session in use is not refused; the client keeps its token as it is.
    auto self = call("server_revoke_session", {{"sessionToken", current}});
    ASSERT_TRUE(self) << self.error();
    EXPECT_TRUE(self->is_null());
    EXPECT_EQ(shared_client()->session_token->get(), current);
    auto after = call("server_list_sessions");
    ASSERT_TRUE(after) << after.error();
    // The kept token is now worthless to the server, and its refusal comes back as an ordinary
    // value because the body is JSON.
    EXPECT_EQ(after->dump(), R"({"error":"unauthorized"})");
}

TEST_F(AccountCommandsTest, SessionTokenStaysOneSegment) {
    log_in_shared(me);
    struct Case {
        const char* token;
        const char* path;
    };
    // Everything outside letters, digits and "-", "_", "." and "~" is percent-encoded, so a slash,
    // question mark or hash cannot end the segment. Tokens made only of dots are encoded too,
    // because "." and ".." have a special meaning as path segments; a dot inside a longer token,
    // as in "A-z_0.9~", stays as it is.
    const Case cases[] = {
        {"a/b", "/api/v1/me/sessions/a%2Fb"},
        {"a?b=c", "/api/v1/me/sessions/a%3Fb%3Dc"},
        {"a#b", "/api/v1/me/sessions/a%23b"},
        {"a b", "/api/v1/me/sessions/a%20b"},
        {"..", "/api/v1/me/sessions/%2E%2E"},
        {".", "/api/v1/me/sessions/%2E"},
        {"A-z_0.9~", "/api/v1/me/sessions/A-z_0.9~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        server.clear_requests();
        auto reply = call("server_revoke_session", {{"sessionToken", c.token}});
        ASSERT_TRUE(reply) << reply.error();
        // The request reached the sessions route and was looked up as a token there, which this
        // reply confirms along with the target checked below.
        EXPECT_EQ(reply->dump(), R"({"error":"session not found"})");
        auto sent = server.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].target, c.path);
    }

    // An empty token would name the list itself; it is refused before anything goes out.
    server.clear_requests();
    auto empty = call("server_revoke_session", {{"sessionToken", ""}});
    ASSERT_FALSE(empty);
    // Without this refusal the path would end at the sessions list, and a DELETE there is the
    // request that revokes all other sessions.
    EXPECT_EQ(empty.error(), "Session token must not be empty");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountCommandsTest, ReplyBodiesAndFailures) {
    log_in_shared(me);
    // In this table the reply serves as a marker: the loop sees its flag and switches the whole
    // server to hanging up, instead of scripting one answer.
    fake::Reply hang_up;
    hang_up.hang_up = true;
    fake::Reply cut{200, R"({"enabled":true,"padding":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})"};
    cut.cut_body = true;
    // Each row expects either a value or an error. When value is set, the error text is left empty
    // and is not compared.
    struct Case {
        const char* name;
        const char* command;
        Json args;
        fake::Reply script;
        std::optional<std::string> value;  // JSON of the value, or
        std::string error;                 // the whole error text
    };
    const std::string decode = "error decoding response body";
    // The error text contains the full URL, so it has to be put together at run time from the
    // server's address.
    const std::string sessions_unsent = "error sending request for url (" + server.rest_url() + "/api/v1/me/sessions)";
    // The HTTP status alone does not make an error: a 401 with a JSON body is a value. An empty or
    // blank body is accepted as null only for the revoke commands and only with a 2xx status, so
    // the same 204 is a decoding error for the status command. Text that is not JSON fails for
    // both kinds.
    const Case cases[] = {
        {"error status with JSON", "server_totp_status", Json::object(), {401, R"({"error":"token expired"})"},
         R"({"error":"token expired"})", ""},
        {"bare JSON value", "server_totp_status", Json::object(), {200, "true"}, "true", ""},
        {"revoke 204 empty", "server_revoke_session", {{"sessionToken", "s"}}, {204, ""}, "null", ""},
        {"revoke 200 blank", "server_revoke_session", {{"sessionToken", "s"}}, {200, " \r\n"}, "null", ""},
        {"revoke-all 204 empty", "server_revoke_all_sessions", Json::object(), {204, ""}, "null", ""},
        {"revoke 200 JSON", "server_revoke_all_sessions", Json::object(), {200, R"({"ok":true})"}, R"({"ok":true})",
         ""},
        // Only a 2xx confirms a revoke; an error status without a body is still unreadable.
        {"revoke 500 empty", "server_revoke_session", {{"sessionToken", "s"}}, {500, ""}, std::nullopt, decode},
        {"status 204 empty", "server_totp_status", Json::object(), {204, ""}, std::nullopt, decode},
        {"enable non-JSON", "server_totp_enable", {{"code", "1"}}, {200, "ok"}, std::nullopt, decode},
        {"revoke non-JSON", "server_revoke_session", {{"sessionToken", "s"}}, {200, "ok"}, std::nullopt, decode},
        {"connection closed", "server_list_sessions", Json::object(), hang_up, std::nullopt, sessions_unsent},
        {"body cut short", "server_totp_status", Json::object(), cut, std::nullopt, "request or response body error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A hang-up lasts: the client's one retry on a new connection meets it too.
        if (c.script.hang_up) {
            server.set_hostile(fake::Hostile::hang_up);
        } else {
            server.script("*", "*", c.script);
        }
        auto reply = call(c.command, c.args);
        // Reset after each call, so that a hang-up does not carry over into the next row. After a
        // scripted reply this changes nothing.
        server.set_hostile(fake::Hostile::none);
        if (c.value) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(reply->dump(), *c.value);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), c.error);
        }
    }
}

TEST_F(AccountCommandsTest, RequestsHaveTheSharedTimeLimit) {
    // The limit is 500 ms and the scripted reply takes 3 s, so the valid JSON in it cannot arrive
    // in time. The resulting error has the same wording as a failed connection and does not
    // mention the time limit.
    request_timeout = 500ms;
    log_in_shared(me);
    server.script("GET", "/api/v1/me/2fa/status", {200, R"({"enabled":true})", 3s});
    auto reply = call("server_totp_status");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "error sending request for url (" + server.rest_url() + "/api/v1/me/2fa/status)");
}

TEST_F(AccountCommandsTest, ArgumentErrorsSendNothing) {
    log_in_shared(me);
    // The rows cover a missing key, a number in place of a string, and null. The login beforehand
    // matters: without it the commands could be refused for the missing client, and the argument
    // check would not be what is tested.
    expect_refused_unsent({
        {"server_totp_enable", Json::object(),
         "invalid args `code` for command `server_totp_enable`: command server_totp_enable missing required key code"},
        {"server_totp_disable", {{"code", 5}}, "invalid args `code` for command `server_totp_disable`: "},
        {"server_revoke_session", {{"sessionToken", nullptr}}, "invalid args `sessionToken` for command "},
    });
}

}  // namespace
}  // namespace tarnik::testing
