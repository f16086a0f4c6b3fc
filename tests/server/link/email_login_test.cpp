// E-mail login, registration and the TOTP step against the fake relay server: the reply goes
// to the interface as it stands, and only a reply with a text token opens a session.
#include <algorithm>

#include "app/setup_hooks.h"
#include "support/auth_fixture.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;


// Sends the account commands to the fake server and compares the value handed back, the request as
// the server recorded it and the session left behind. A session shows in three places, the shared
// client, the server_token setting and the recorded link starts, and expect_session and
// expect_no_session look at all of them so that a half-stored session is noticed. A server's
// refusal arrives as an ordinary value; a command error means bad arguments, a request that failed
// or a body that could not be decoded.
class EmailLoginTest : public AuthCommandTest {
protected:
    void SetUp() override {
        AuthCommandTest::SetUp();
        // The account needs its public key now; the member's initializer has already run by the
        // time SetUp is called.
        server.add_email_account({"ann@example.org", "ann", kPassword, ann});
    }

    // The one argument takes either an e-mail address or a user name, and the server decides which
    // account it means.
    Result<OrderedJson> login(const std::string& who, const std::string& password) {
        return call("server_email_login", {{"emailOrUsername", who}, {"password", password}});
    }

    // Nothing of a session was kept: no client, no setting, no link.
    void expect_no_session() {
        // Fits only a test that has opened no session before: once a client is shared it stays,
        // even after its token is cleared. Later in such a test the token slot has to be checked
        // directly.
        EXPECT_EQ(shared_client(), nullptr);
        EXPECT_EQ(setting("server_token"), std::nullopt);
        EXPECT_TRUE(link_starts().empty());
    }

    // The whole session state that a reply with `token` leaves behind.
    void expect_session(const std::string& token, const std::string& public_key) {
        auto client = shared_client();
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->session_token->get(), token);
        EXPECT_EQ(client->user_public_key->get(), public_key);
        EXPECT_EQ(client->session_origin->load(), SessionOrigin::email_login);
        // A password login signs nothing, so there is no key pair to keep, and the session cannot
        // be renewed without the user.
        EXPECT_FALSE(client->reauth_identity->get().has_value());
        EXPECT_EQ(setting("server_token"), token);
        auto links = link_starts();
        // Link starts pile up over a test, so the last one belongs to the latest login. The fatal
        // check comes first because back() on an empty list is undefined.
        ASSERT_FALSE(links.empty());
        EXPECT_EQ(links.back().client, client);
        EXPECT_EQ(links.back().token, token);
    }

    // A public key alone is enough, since no test here signs as ann.
    std::string ann = random_public_key();
};

TEST_F(EmailLoginTest, LoginByEmailOrNameOpensSessionAndStartsLink) {
    for (const std::string who : {"ann@example.org", "ann"}) {
        SCOPED_TRACE(who);
        auto reply = login(who, kPassword);
        ASSERT_TRUE(reply) << reply.error();
        ASSERT_TRUE((*reply)["token"].is_string());
        const std::string token = (*reply)["token"];
        EXPECT_EQ((*reply)["user"], OrderedJson::parse(R"({"email":"ann@example.org","nickname":"ann","public_key":")" +
                                                       ann + "\"}"));
        expect_session(token, ann);
    }
    // Two logins, one shared client, both over one TLS connection: the login requests go
    // through the shared client once it exists.
    EXPECT_EQ(clients_made.load(), 1);
    EXPECT_EQ(link_starts().size(), 2u);
    EXPECT_EQ(server.tls_handshakes(), 1u);
    // Renewal needs the key pair of a challenge login, which this session does not have.
    EXPECT_FALSE(session_renewable(*shared_client()));

    auto sent = server.requests_to("POST", "/api/v1/auth/email/login");
    ASSERT_EQ(sent.size(), 2u);
    // The argument emailOrUsername goes out under the name email_or_username, and the body is
    // compared as exact text, key order included.
    EXPECT_EQ(sent[0].body, R"({"email_or_username":"ann@example.org","password":"correct horse battery"})");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
}

TEST_F(EmailLoginTest, RefusalsAndTokenlessRepliesPassThroughAndKeepNothing) {
    struct Case {
        const char* name;
        std::optional<fake::Reply> script;  // none: the fake server's own answer
        const char* who;
        const char* password;
        std::string expected;  // JSON of the command's value
    };
    // Only a JSON string counts as a token, so null, 5 and an object are handed back without
    // opening a session. The status does not matter to the caller either: a 503 with a JSON body
    // is returned as a value, not as an error.
    const Case cases[] = {
        {"wrong password", std::nullopt, "ann", "nope", R"({"error":"invalid credentials"})"},
        {"unknown user", std::nullopt, "bob", kPassword, R"({"error":"invalid credentials"})"},
        {"token null", fake::Reply{200, R"({"token":null,"user":{}})"}, "ann", kPassword, R"({"token":null,"user":{}})"},
        {"token number", fake::Reply{200, R"({"token":5})"}, "ann", kPassword, R"({"token":5})"},
        {"token object", fake::Reply{200, R"({"token":{"t":"x"}})"}, "ann", kPassword, R"({"token":{"t":"x"}})"},
        {"array", fake::Reply{200, R"([1,"token"])"}, "ann", kPassword, R"([1,"token"])"},
        {"error status", fake::Reply{503, R"({"error":"maintenance","retry":true})"}, "ann", kPassword,
         R"({"error":"maintenance","retry":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a script is answered by the fake server from its accounts: ann with a
        // wrong password and the unknown bob get the same text.
        if (c.script) server.script("POST", "/api/v1/auth/email/login", *c.script);
        auto reply = login(c.who, c.password);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->dump(), c.expected);
        // Checked in every round, so a case that stores something fails under its own name.
        expect_no_session();
    }
}

TEST_F(EmailLoginTest, ReplyKeepsServerMemberOrder) {
    // The members are out of alphabetical order on purpose: a JSON type that sorts its keys would
    // return "a" before "z" and "b" before "y".
    server.script("POST", "/api/v1/auth/email/login", {200, R"({"z":1,"a":{"y":2,"b":3}})"});
    auto reply = login("ann", kPassword);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST_F(EmailLoginTest, PublicKeyComesFromReplyUserOrIsEmpty) {
    struct Case {
        const char* body;
        const char* expected_key;
    };
    // A missing user, a user that is a text and a key that is a number all give an empty public
    // key, and the login still succeeds. The last case shows that an empty token is a token: it
    // opens a session like any other.
    const Case cases[] = {
        {R"({"token":"t1"})", ""},
        {R"({"token":"t2","user":"ann"})", ""},
        {R"({"token":"t3","user":{"public_key":7}})", ""},
        {R"({"token":"t4","user":{"public_key":"PK4"}})", "PK4"},
        {R"({"token":"","user":{"public_key":""}})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.script("POST", "/api/v1/auth/email/login", {200, c.body});
        auto reply = login("ann", kPassword);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->dump(), c.body);
        // Sessions from earlier rounds are still there, so each body has its own token; a round
        // that stored nothing would leave the former token and fail.
        expect_session(OrderedJson::parse(c.body)["token"], c.expected_key);
    }
}

TEST_F(EmailLoginTest, FailuresAreTheClientsOwnTextsAndKeepNothing) {
    struct Case {
        const char* name;
        fake::Reply script;
        std::string expected;
        // The default keeps the normal limit for the cases that do not name one; only the slow
        // server shortens it.
        std::chrono::milliseconds limit = kRequestTimeout;
    };
    fake::Reply hang_up;
    hang_up.hang_up = true;
    // A closed connection and a reply that comes too late end in the same text, because both count
    // as a request that was not completed.
    const std::string unsent = "error sending request for url (" + server.rest_url() + "/api/v1/auth/email/login)";
    const Case cases[] = {
        {"empty body with 204", {204, ""}, "error decoding response body"},
        {"empty body with 200", {200, ""}, "error decoding response body"},
        {"html error page", {502, "<html>bad gateway</html>"}, "error decoding response body"},
        {"connection closed", hang_up, unsent},
        // The login's request has the same total limit as every other request (shortened here).
        {"slow server", {200, R"({"token":"late"})", 3s}, unsent, 500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be set before the login. No failed round leaves a shared client, so no client with
        // an earlier limit is carried over: the slow case waits 500 ms for a reply held back for 3
        // s.
        request_timeout = c.limit;
        // A hang-up lasts: the client's one retry on a new connection meets it too.
        if (c.script.hang_up) {
            server.set_hostile(fake::Hostile::hang_up, "/api/v1/auth/email/login");
        } else {
            server.script("POST", "/api/v1/auth/email/login", c.script);
        }
        auto reply = login("ann", kPassword);
        // Lifted at once, before an assertion can leave the function, because the slow case after
        // the hang-up needs a server that answers.
        server.set_hostile(fake::Hostile::none);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.expected);
        expect_no_session();
    }
}

TEST_F(EmailLoginTest, DefaultClientHasTheTwentySecondLimit) {
    // Without a hook the command builds its client for the configured server the same way
    // the start-up does.
    TempDir other_dir;
    // Empty hooks leave this program without a client factory of its own, so make_server_client
    // has to fall back on its default. The separate directory keeps it away from the fixture's
    // data.
    App bare{shell, runtime, clock, store, other_dir.path(), SetupHooks{}};
    auto client = make_server_client(bare);
    EXPECT_EQ(client->http_client->timeout(), std::chrono::milliseconds(std::chrono::seconds(20)));
    // The start-up's hook is a second way to build a client, and the two limits must not drift
    // apart.
    EXPECT_EQ(make_setup_hooks().new_server_client(bare)->http_client->timeout(), client->http_client->timeout());
}

TEST_F(EmailLoginTest, RegistrationSendsAllFieldsAndKeepsTheArgumentKey) {
    const std::string pk = random_public_key();
    auto reply = call("server_email_register",
                      {{"pk", pk}, {"email", "cy@example.org"}, {"username", "cy"}, {"password", "long enough"}});
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE((*reply)["token"].is_string());
    // The session is filed under the key passed as the argument pk, which goes out as public_key
    // in the request.
    expect_session((*reply)["token"], pk);
    auto sent = server.requests_to("POST", "/api/v1/auth/email/register");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body,
              R"({"email":"cy@example.org","password":"long enough","public_key":")" + pk + R"(","username":"cy"})");

    // Taken names come back as the server's refusal, and the session stays as it was.
    const std::string first_token = (*reply)["token"];
    auto again = call("server_email_register",
                      {{"pk", pk}, {"email", "cy@example.org"}, {"username", "cy2"}, {"password", "long enough"}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->dump(), R"({"error":"email already registered"})");
    // A refusal must not touch a session that is already open.
    EXPECT_EQ(shared_client()->session_token->get(), first_token);

    // The key the session is stored under is the one this device sent, whatever the reply says.
    server.script("POST", "/api/v1/auth/email/register", {201, R"({"token":"t9","user":{"public_key":"OTHER"}})"});
    auto other = call("server_email_register",
                      {{"pk", pk}, {"email", "dee@example.org"}, {"username", "dee"}, {"password", "long enough"}});
    ASSERT_TRUE(other) << other.error();
    // The scripted reply names another key and has status 201: the status is accepted as a
    // success, and the key in the reply is ignored.
    expect_session("t9", pk);
}

// A sign-up makes the identity, then registers it: an identity the server does not take is
// taken back, and no other identity is ever signed out by a refusal.
TEST_F(EmailLoginTest, ARefusedRegistrationLeavesNoIdentityBehind) {
    KeyDirInTempDir key_dir{dir.path()};
    // The lambda returns a text, so it cannot use the fatal assertions, which leave with a plain
    // return. After a failed creation it returns an empty key and the test goes on.
    const auto sign_up = [&](const std::string& username) -> std::string {
        auto made = call("create_identity", {{"nickname", username}});
        EXPECT_TRUE(made) << made.error();
        return made ? (*made)["public_key"].get<std::string>() : std::string();
    };
    const auto reg = [&](const std::string& pk, const std::string& email) {
        return call("server_email_register",
                    {{"pk", pk}, {"email", email}, {"username", "u"}, {"password", "long enough"}});
    };
    const auto identity = [&] { return call("get_identity").value(); };

    // Refused by the server (a taken e-mail), or no answer at all.
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "refused" : "no answer");
        // The second round can create an identity under the same nickname because the first
        // round's identity has been taken back.
        const std::string pk = sign_up("ann2");
        ASSERT_EQ(identity()["has_identity"], true);
        if (!answered) server.script("POST", "/api/v1/auth/email/register", fake::Reply{.hang_up = true});
        // This address belongs to the account added in SetUp, so the server's own answer is a
        // refusal.
        auto reply = reg(pk, "ann@example.org");
        if (answered) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ((*reply)["error"], "email already registered");
        } else {
            EXPECT_FALSE(reply);
        }
        // The identity has to be gone from all three places: the command's answer, the stored
        // nickname and the slot in memory.
        EXPECT_EQ(identity()["has_identity"], false);
        EXPECT_EQ(setting("nickname"), "");  // the next start loads no identity either
        EXPECT_FALSE(state().identity.get());
    }

    // Taken: the identity stays, and a later refusal no longer touches it.
    const std::string pk = sign_up("cy");
    auto taken = reg(pk, "cy@example.org");
    ASSERT_TRUE(taken) << taken.error();
    ASSERT_TRUE((*taken)["token"].is_string());
    // The same address is taken now, so the server refuses. The command still succeeds, with the
    // refusal as its value, and that is why this assertion holds.
    ASSERT_TRUE(reg(pk, "cy@example.org"));
    // By now the identity belongs to an accepted registration, and a refusal takes back only one
    // that was never accepted.
    EXPECT_EQ(identity()["public_key"], pk);
    EXPECT_EQ(setting("nickname"), "cy");
}

TEST_F(EmailLoginTest, EmptyArgumentsAreSentAsEmptyTexts) {
    // An empty text is not a missing argument: the command sends it, and the refusal comes from
    // the server.
    auto reply = call("server_email_register", {{"pk", ""}, {"email", ""}, {"username", ""}, {"password", ""}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE((*reply).contains("error"));
    auto sent = server.requests_to("POST", "/api/v1/auth/email/register");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"email":"","password":"","public_key":"","username":""})");
    expect_no_session();
}

TEST_F(EmailLoginTest, ArgumentErrorsSendNothing) {
    // Three cases leave out a required key. The fourth gives the code as a number, which is
    // refused and not turned into a text.
    expect_refused_unsent({
        {"server_email_login", {{"emailOrUsername", "ann"}},
         "invalid args `password` for command `server_email_login`: command server_email_login missing required key "
         "password"},
        {"server_email_register", {{"email", "a@b"}, {"username", "a"}, {"password", "p"}},
         "invalid args `pk` for command `server_email_register`: command server_email_register missing required key "
         "pk"},
        {"server_totp_verify", {{"code", "123456"}},
         "invalid args `tempToken` for command `server_totp_verify`: command server_totp_verify missing required key "
         "tempToken"},
        {"server_totp_verify", {{"tempToken", "t"}, {"code", 123456}},
         "invalid args `code` for command `server_totp_verify`: "},
    });
}

TEST_F(EmailLoginTest, SecondFactorHoldsBackTheLoginUntilTheCode) {
    // Turn the second factor on for ann's account, in a session of her own.
    log_in_shared(ann);
    // The order matters: setup comes first, and enabling then has to prove a current code. Both
    // commands need the session opened just above.
    ASSERT_TRUE(call("server_totp_setup"));
    ASSERT_TRUE(call("server_totp_enable", {{"code", server.totp_code(ann)}}));
    ASSERT_TRUE(server.totp_enabled(ann));
    auto client = shared_client();
    // With the token cleared, the checks for an empty slot further down show that neither the held
    // login nor a wrong code stored one.
    client->session_token->set(std::nullopt);

    auto held = login("ann@example.org", kPassword);
    ASSERT_TRUE(held) << held.error();
    // The temporary token has a member name of its own, so the rule that a text token opens a
    // session does not apply to this reply.
    EXPECT_EQ((*held)["totp_required"], true);
    ASSERT_TRUE((*held)["temp_token"].is_string());
    EXPECT_FALSE((*held).contains("token"));
    EXPECT_EQ(client->session_token->get(), std::nullopt);
    const std::string temp = (*held)["temp_token"];

    std::string code = server.totp_code(ann);
    std::string wrong = code;
    // Changes only the last digit and always to a different one: a code ending in 0 then ends in
    // 1, and one ending in 7 then ends in 0.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    auto refused = call("server_totp_verify", {{"tempToken", temp}, {"code", wrong}});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->dump(), R"({"error":"invalid code"})");
    EXPECT_EQ(client->session_token->get(), std::nullopt);

    // The same temporary token is used again, so a wrong code must not have spent it.
    auto done = call("server_totp_verify", {{"tempToken", temp}, {"code", code}});
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE((*done)["token"].is_string());
    expect_session((*done)["token"], ann);
    EXPECT_EQ(shared_client(), client);  // the one client, reused
    auto sent = server.requests_to("POST", "/api/v1/auth/totp/verify");
    ASSERT_EQ(sent.size(), 2u);
    // The record holds both attempts in order; index 1 is the accepted one.
    EXPECT_EQ(sent[1].body, R"({"code":")" + code + R"(","temp_token":")" + temp + "\"}");
    EXPECT_EQ(sent[1].header("authorization"), std::nullopt);

    // The temporary token is spent.
    auto replay = call("server_totp_verify", {{"tempToken", temp}, {"code", code}});
    ASSERT_TRUE(replay) << replay.error();
    EXPECT_EQ(replay->dump(), R"({"error":"invalid or expired temp token"})");
}

TEST_F(EmailLoginTest, LostEmailSessionAsksForANewLogin) {
    auto reply = login("ann", kPassword);
    ASSERT_TRUE(reply) << reply.error();
    auto client = shared_client();
    ASSERT_FALSE(session_renewable(*client));

    // What the link does when it loses a session that it cannot renew.
    report_login_required(app, *client);
    // Drained before the trace is read, so that an event still on its way is counted.
    shell.drain();
    auto trace = shell.trace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "emit:server-login-required"), 1);

    // A key pair kept by a challenge login makes the session renewable again.
    client->reauth_identity->set(IdentityKeyPair{});
    EXPECT_TRUE(session_renewable(*client));
}

TEST_F(EmailLoginTest, NoSecretReachesTheLogs) {
    spdlog::logger* loggers[] = {&log::app(), &log::server(), &log::storage()};
    std::vector<std::unique_ptr<LogCapture>> captures;
    std::vector<spdlog::level::level_enum> levels;
    // Each logger's own level is saved and replaced by trace, so that even the most detailed
    // records are captured.
    for (auto* l : loggers) {
        levels.push_back(l->level());
        l->set_level(spdlog::level::trace);
        captures.push_back(std::make_unique<LogCapture>(*l));
    }

    auto reply = login("ann", kPassword);
    ASSERT_TRUE(reply) << reply.error();
    const std::string token = (*reply)["token"];
    auto sessions = call("server_list_sessions");
    ASSERT_TRUE(sessions) << sessions.error();
    report_login_required(app, *shared_client());
    // Here the token is a command argument, so a log record that printed arguments would give it
    // away.
    auto revoked = call("server_revoke_session", {{"sessionToken", token}});
    ASSERT_TRUE(revoked) << revoked.error();

    std::vector<std::string> lines;
    // The lines are copied out before the captures are dropped. The levels are put back
    // afterwards, matched by index, because the loggers are shared with other tests in the
    // process.
    for (auto& c : captures) {
        auto got = c->lines();
        lines.insert(lines.end(), got.begin(), got.end());
    }
    captures.clear();
    for (std::size_t i = 0; i < std::size(loggers); ++i) loggers[i]->set_level(levels[i]);
    // Without this check the loop below would pass on an empty capture and prove nothing.
    EXPECT_FALSE(lines.empty());  // the capture sees the login's own record
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace tarnik::testing
