// The fake server's e-mail accounts: its TOTP codes are the standard ones, and its sessions
// are the same sessions that open sockets, so revoking one closes that door too.
#include "fake_account_routes.h"
#include "support/server_test_support.h"

namespace tarnik::testing {
namespace {

TEST(FakeTotp, MatchesTheStandardVectors) {
    // RFC 6238 SHA-1 vectors, last six digits; secret "12345678901234567890" in Base32.
    const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    struct Case {
        std::int64_t time;
        const char* code;
    };
    for (const Case& c : {Case{59, "287082"}, Case{1111111109, "081804"}, Case{1234567890, "005924"},
                          Case{2000000000, "279037"}}) {
        EXPECT_EQ(fake::totp_at(secret, c.time), c.code) << c.time;
    }
}

using FakeAccountTest = ServerTest;

TEST_F(FakeAccountTest, EmailSessionOpensSocketsUntilRevoked) {
    server.add_email_account({"ann@example.org", "ann", "secret pass", me});
    auto client = make_client(endpoints_for(server));
    nlohmann::json body{{"email_or_username", "ann"}, {"password", "secret pass"}};
    auto reply = pool.run(client->request("POST", "/api/v1/auth/email/login", body, std::nullopt));
    ASSERT_TRUE(reply) << reply.error().message;
    auto parsed = pass_through_result(reply);
    ASSERT_TRUE(parsed && (*parsed)["token"].is_string());
    const std::string token = (*parsed)["token"];
    EXPECT_EQ(server.sessions_of(me), std::vector<std::string>{token});
    EXPECT_TRUE(fake::TestSocket::connect(server.ws_url(), token, server.ca_file()));

    const std::string other = server.login(me);
    auto revoked = pool.run(client->request("DELETE", "/api/v1/me/sessions/" + token, std::nullopt, other));
    ASSERT_TRUE(revoked) << revoked.error().message;
    EXPECT_EQ(revoked->status, 204);
    EXPECT_EQ(revoked->body, "");
    EXPECT_FALSE(fake::TestSocket::connect(server.ws_url(), token, server.ca_file()));
    EXPECT_EQ(server.sessions_of(me), std::vector<std::string>{other});
}

}  // namespace
}  // namespace tarnik::testing
