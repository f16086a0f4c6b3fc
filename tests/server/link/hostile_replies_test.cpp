// A broken or hostile server against every family of REST commands: each hostile reply ends in
// a short, clear error (or, for members of the wrong type, in a small answer) within the
// client's time limit; the client reads no more than its cap; the next call after the server
// behaves again gets the same answer as before; and the session kept meanwhile is untouched.
#include "support/auth_fixture.h"

namespace tarnik::testing {
namespace {

using namespace std::chrono_literals;
using fake::Hostile;


struct Family {
    const char* name;
    const char* command;
    Json args;
    // The answer to any failed exchange when the command has one instead of an error.
    const char* failure_answer = nullptr;
};

// Each hostile reply against the client's usual time limit: a huge body costs a loaded machine
// more than a short limit, and the call after it must not fail for want of time.
class HostileRepliesTest : public AuthCommandTest {
protected:
    void SetUp() override {
        AuthCommandTest::SetUp();
        server.add_email_account({"ann@example.org", "ann", kPassword, ann});
        token = log_in_shared(ann);
        auto db = state().db.lock();
        ASSERT_TRUE(db->set_setting("server_token", token));
    }

    void every_family_fails_clearly_and_recovers(const std::vector<std::pair<Hostile, const char*>>& kinds);

    std::string ann = random_public_key();
    std::string token;
};

// The client's own descriptions of a failed exchange; a hostile reply gives one of them,
// after the command's own prefix.
bool names_the_failure(const std::string& text) {
    for (std::string_view known : {kSendError.substr(0, 22), kDecodeError, kBodyError}) {
        if (text.find(known) != std::string::npos) return true;
    }
    return false;
}

// Every family of commands against each of `kinds`: a clear failure, then the answer from
// before once the server behaves again; the session kept meanwhile is untouched.
void HostileRepliesTest::every_family_fails_clearly_and_recovers(const std::vector<std::pair<Hostile, const char*>>& kinds) {
    auto org = call("server_create_org", {{"name", "Acme"}, {"slug", "acme"}, {"description", ""}, {"avatarUrl", ""}});
    ASSERT_TRUE(org) << org.error();
    const std::string org_id = (*org)["id"];
    const std::vector<Family> families{
        {"users", "server_search_users", {{"query", "ann"}}},
        {"contacts", "server_get_contact_requests", Json::object()},
        {"channels", "server_get_channels", {{"subscribedOnly", false}}},
        // Each of its three lists is emptied by its own failure; the command fails only without
        // a client.
        {"store", "server_get_store", Json::object(), R"({"sticker_packs":[],"gifts":[],"my_sticker_packs":[]})"},
        {"gifts", "server_get_my_gifts", Json::object()},
        {"organisations", "server_get_orgs", Json::object()},
        {"tasks", "server_list_org_tasks", {{"orgId", org_id}, {"channelId", "ch-none"}}},
        {"files", "server_list_all_org_files", {{"orgId", org_id}, {"limit", 10}, {"offset", 0}}},
        {"meetings", "server_get_active_meeting", {{"orgId", org_id}, {"channelId", "ch-none"}}},
        // A wrong password: the answer before and after is the same refusal, and the session
        // held meanwhile must survive every hostile reply to a login.
        {"login", "server_email_login", {{"emailOrUsername", "ann"}, {"password", "wrong"}}},
    };
    std::map<std::string, std::string> baseline;
    for (const auto& f : families) {
        auto r = call(f.command, f.args);
        baseline[f.name] = r ? "ok " + r->dump() : "error " + r.error();
    }

    for (const auto& [kind, kind_name] : kinds) {
        for (const auto& f : families) {
            SCOPED_TRACE(std::string(kind_name) + " / " + f.name);
            server.set_hostile(kind);
            auto r = call(f.command, f.args);
            if (f.failure_answer) {
                EXPECT_EQ(r ? r->dump() : r.error(), f.failure_answer);
            } else if (kind == Hostile::wrong_types && r) {
                // Read as "no such member": an answer, but nothing of the server's text in bulk.
                EXPECT_LT(r->dump().size(), 4096u);
            } else if (r) {
                ADD_FAILURE() << "answered " << r->dump().substr(0, 200);
            } else {
                EXPECT_LT(r.error().size(), 2048u);
                if (kind != Hostile::wrong_types) {
                    EXPECT_TRUE(names_the_failure(r.error())) << r.error();
                }
            }
            server.set_hostile(Hostile::none);
            auto again = call(f.command, f.args);
            EXPECT_EQ(again ? "ok " + again->dump() : "error " + again.error(), baseline[f.name]);
        }
    }

    // Nothing kept was lost: the session and its setting are the ones from before.
    ASSERT_NE(shared_client(), nullptr);
    EXPECT_EQ(shared_client()->session_token->get(), token);
    EXPECT_EQ(setting("server_token"), token);
    // And a real login works as ever.
    auto login = call("server_email_login", {{"emailOrUsername", "ann"}, {"password", kPassword}});
    ASSERT_TRUE(login) << login.error();
    EXPECT_TRUE((*login)["token"].is_string());
}

TEST_F(HostileRepliesTest, EveryFamilyFailsClearlyAndRecovers) {
    every_family_fails_clearly_and_recovers({{Hostile::huge_body, "huge body"},
                                             {Hostile::deep_json, "deep JSON"},
                                             {Hostile::wrong_types, "wrong types"},
                                             {Hostile::cut_off, "cut off"}});
}

// A reply that trickles in is cut by the client's time limit, not by the test's guard: a short
// one here. A trickle costs the server nothing, so the call after it has the time it needs.
class TrickledRepliesTest : public HostileRepliesTest {
protected:
    TrickledRepliesTest() { request_timeout = 3s; }
};

TEST_F(TrickledRepliesTest, EveryFamilyFailsClearlyAndRecovers) {
    every_family_fails_clearly_and_recovers({{Hostile::trickle, "trickle"}});
}

// The status-style calls of the server client carry at most a capped piece of a long error
// page, cut on a character boundary.
TEST(StatusStyleTexts, LongErrorBodiesAreCapped) {
    HttpResponse response;
    response.status = 500;
    response.body = std::string(kMaxReplyBodyInError - 1, 'a') + "\xC3\xA9" + std::string(1 << 20, 'b');
    auto r = status_style_result(HttpResult(response), kChallengeTexts, true);
    ASSERT_FALSE(r);
    const std::string prefix = "Challenge error 500 Internal Server Error: ";
    ASSERT_EQ(r.error().substr(0, prefix.size()), prefix);
    EXPECT_EQ(r.error().substr(prefix.size()), std::string(kMaxReplyBodyInError - 1, 'a') + "\xE2\x80\xA6");

    response.body = "short page";
    EXPECT_EQ(status_style_result(HttpResult(response), kChallengeTexts, true).error(), prefix + "short page");

    // A reply nested deeper than the record reader allows is refused before it is parsed.
    response.status = 200;
    response.body = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(status_style_result(HttpResult(response), kChallengeTexts, true).error(),
              "Challenge parse error: error decoding response body");
    EXPECT_EQ(pass_through_result(HttpResult(response)).error(), "error decoding response body");
    // Brackets inside texts do not count.
    response.body = R"({"a":[[["]]]]\"]]]]"]]],"b":")" + std::string(500, '[') + R"("})";
    EXPECT_TRUE(status_style_result(HttpResult(response), kChallengeTexts, true));
}

}  // namespace
}  // namespace tarnik::testing
