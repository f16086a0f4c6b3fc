// The challenge login against the fake relay server: real signatures, scripted oddities.
#include "common/codec.h"
#include "crypto/crypto.h"
#include "crypto/identity.h"
#include "server/link/challenge_login.h"
#include "support/server_test_support.h"

namespace tarnik::testing {
namespace {

using fake::Reply;

// Runs challenge_login on the pool against the fake server and checks both ends: the outcome the
// caller gets and the requests the server recorded. A login posts the public key to get a
// challenge, signs the decoded bytes, posts the signature, and on success stores the token, the
// public key and the key pair on the client. Each test starts from a new key pair and a new
// client. A scripted reply stands in for the server's own answer at one path, so a test can break
// the exchange at the step it wants.
class ChallengeLoginTest : public ServerTest {
protected:
    void SetUp() override {
        keys = generate_key_pair();
        pk = public_key_text(keys);
        client = make_client(endpoints_for(server));
    }
    Result<std::string> login() { return pool.run(challenge_login(client, keys)); }
    void script_challenge(const nlohmann::json& body) {
        server.script("POST", "/api/v1/auth/challenge", Reply::json(200, body));
    }

    IdentityKeyPair keys;
    std::string pk;
    std::shared_ptr<ServerClient> client;
};

TEST_F(ChallengeLoginTest, SignsTheChallengeAndKeepsTheSession) {
    auto token = login();
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(client->session_token->get(), std::optional<std::string>(*token));
    EXPECT_EQ(client->user_public_key->get(), std::optional<std::string>(pk));
    ASSERT_TRUE(client->reauth_identity->get());
    EXPECT_EQ(client->reauth_identity->get()->seed, keys.seed);
    auto sent = server.requests_to("POST", "/api/v1/auth/challenge");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"public_key":")" + pk + R"("})");
    // No session exists yet at either step, so neither request may carry an authorization header.
    EXPECT_FALSE(sent[0].header("authorization"));
    auto verify = server.requests_to("POST", "/api/v1/auth/verify");
    ASSERT_EQ(verify.size(), 1u);
    EXPECT_FALSE(verify[0].header("authorization"));
    // Keys in byte order.
    EXPECT_EQ(verify[0].body.find("\"challenge\""), 1u);
}

TEST_F(ChallengeLoginTest, ChallengeTextsThatFail) {
    struct Case {
        nlohmann::json reply;
        std::string error;
    };
    // Positions in the error texts count from zero: in "0g" the bad digit is at 1. A challenge of
    // the wrong JSON type gives the same error as a missing one. Two digits make a byte, so 120
    // digits are 60 bytes, one past the longest challenge that is signed.
    const std::vector<Case> cases{
        {{{"challenge", "abc"}}, "Invalid challenge hex: Odd number of digits"},
        {{{"challenge", "0g"}}, "Invalid challenge hex: Invalid character 'g' at position 1"},
        {{{"challenge", "zz00"}}, "Invalid challenge hex: Invalid character 'z' at position 0"},
        {{{"challenge", 42}}, "No challenge in response"},
        {{{"other", "00"}}, "No challenge in response"},
        {nlohmann::json::array({"00"}), "No challenge in response"},
        // 60 bytes could be an envelope's signed bytes: never signed.
        {{{"challenge", std::string(120, 'a')}}, std::string(kChallengeTooLong)},
        {{{"challenge", std::string(2000, '0')}}, std::string(kChallengeTooLong)},
    };
    // A token is put in first so that the check after the loop can tell an untouched slot from one
    // that a failed login emptied.
    client->session_token->set("earlier");
    for (const auto& c : cases) {
        script_challenge(c.reply);
        auto outcome = login();
        ASSERT_FALSE(outcome) << c.reply.dump();
        EXPECT_EQ(outcome.error(), c.error) << c.reply.dump();
    }
    // Each case has to fail before the second request, so no signature ever left the client.
    EXPECT_TRUE(server.requests_to("POST", "/api/v1/auth/verify").empty());
    // A failed login leaves the client as it was.
    EXPECT_EQ(client->session_token->get(), std::optional<std::string>("earlier"));
    EXPECT_FALSE(client->reauth_identity->get());
}

TEST_F(ChallengeLoginTest, ChallengesThatAreSigned) {
    // Upper case goes back unchanged; the empty challenge signs the empty message; 59 bytes is
    // the longest challenge signed.
    for (const std::string& challenge : {std::string("ABCDEF0123"), std::string(), std::string(118, 'F')}) {
        // Earlier rounds would otherwise still be in the record, and the check for exactly one
        // verify request would fail from the second round on.
        server.clear_requests();
        script_challenge({{"challenge", challenge}});
        // An empty text still counts as a token: it is returned and stored like any other, while a
        // number in its place is an error.
        server.script("POST", "/api/v1/auth/verify", Reply::json(200, {{"token", ""}}));
        auto token = login();
        ASSERT_TRUE(token) << token.error();
        EXPECT_EQ(*token, "");
        auto verify = server.requests_to("POST", "/api/v1/auth/verify");
        ASSERT_EQ(verify.size(), 1u);
        auto body = verify[0].json();
        EXPECT_EQ(body["challenge"], challenge);
        const std::string sig_hex = body["signature"];
        EXPECT_EQ(sig_hex.size(), 128u);
        EXPECT_EQ(sig_hex, hex_encode(*hex_decode(sig_hex))) << "lower case";
        auto sig = hex_decode(sig_hex);
        crypto::Signature64 signature{};
        std::copy(sig->begin(), sig->end(), signature.begin());
        // The signature covers the decoded bytes, not the hex text: "ABCDEF0123" is signed as five
        // bytes.
        auto message = hex_decode(challenge);
        EXPECT_TRUE(crypto::ed25519_verify(keys.public_key, *message, signature));
        EXPECT_EQ(client->session_token->get(), std::optional<std::string>(""));
    }
}

TEST_F(ChallengeLoginTest, ServerRefusalsKeepTheirTexts) {
    server.script("POST", "/api/v1/auth/challenge", Reply{404, "nope"});
    EXPECT_EQ(login().error(), "Challenge error 404 Not Found: nope");
    server.script("POST", "/api/v1/auth/challenge", Reply{200, "not json"});
    EXPECT_EQ(login().error(), "Challenge parse error: error decoding response body");
    // No challenge reply is scripted from here on, so the server answers that step itself and the
    // login gets as far as verify. This works because a scripted reply serves one request.
    server.script("POST", "/api/v1/auth/verify", Reply{401, "bad"});
    EXPECT_EQ(login().error(), "Auth verify error 401 Unauthorized: bad");
    server.script("POST", "/api/v1/auth/verify", Reply::json(200, {{"token", 7}}));
    EXPECT_EQ(login().error(), "No token in auth response");
    server.script("POST", "/api/v1/auth/verify", Reply{200, "{"});
    EXPECT_EQ(login().error(), "Auth response parse error: error decoding response body");
    // A server that closes every connection unanswered, the client's one retry included.
    server.set_hostile(fake::Hostile::hang_up, "/api/v1/auth/challenge");
    EXPECT_EQ(login().error(),
              "Challenge request failed: error sending request for url (" + server.rest_url() + "/api/v1/auth/challenge)");
    server.set_hostile(fake::Hostile::none);
    EXPECT_FALSE(client->session_token->get());
}

}  // namespace
}  // namespace tarnik::testing
