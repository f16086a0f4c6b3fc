// REST conventions that need no network: status lines, encodings, the two result styles.
#include <gtest/gtest.h>

#include "server/transport/forwarding.h"
#include "server/transport/rest.h"
#include "server/transport/server_client.h"

namespace tarnik {
namespace {

// Checks the plain functions that turn requests into text and replies into results, using
// hand-built responses in place of a server. Replies are read in two styles: status_style_result
// turns a status outside 2xx into an error text filled from a template, while pass_through_result
// ignores the status and hands back the parsed JSON. In both, a transport failure shows the caller
// only the request's URL. A code without a phrase gets a placeholder, even within the 2xx range.
TEST(RestConventions, StatusTextUsesOwnPhraseTable) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(418), "418 I'm a teapot");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(RestConventions, PathSegmentEncoding) {
    // Unreserved characters pass through and other bytes become % with two uppercase hex digits.
    // The segments "." and ".." have a meaning of their own in URL paths, so they are encoded
    // although a dot elsewhere is not; "..." is an ordinary name.
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a/b", "a%2Fb"},
        {"a?b#c", "a%3Fb%23c"},
        {"a b%", "a%20b%25"},
        {"\xD0\xB8", "%D0%B8"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_segment(in), out) << in;
    // A bare + is often decoded as a space in query strings, and = and & separate the pairs.
    EXPECT_EQ(percent_encode_query_value("a+b=c&d"), "a%2Bb%3Dc%26d");
}

TEST(RestConventions, LossyUtf8ReplacesEachBrokenSequence) {
    EXPECT_EQ(utf8_lossy("plain"), "plain");
    EXPECT_EQ(utf8_lossy("\xD0\xB8\xE2\x82\xAC\xF0\x9F\x98\x80"), "\xD0\xB8\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one.
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");    // truncated sequence: one replacement
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong form
    // ED may not be followed by A0, so no valid sequence starts here and each of the three bytes
    // is replaced by itself.
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    // Input that ends inside a sequence counts as one broken sequence, not one per byte.
    EXPECT_EQ(utf8_lossy("\xF0\x9F"), "\xEF\xBF\xBD");
}

TEST(RestConventions, BodiesGoOutWithKeysInByteOrder) {
    nlohmann::json body{{"signature", "s"}, {"challenge", "c"}, {"public_key", "p"}, {"message", nullptr}};
    EXPECT_EQ(json_body_text(body), R"({"challenge":"c","message":null,"public_key":"p","signature":"s"})");
}

// Leaves body_error unset, which stands for a body that was read completely.
HttpResult response(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

TEST(RestConventions, StatusStyleOutcomes) {
    // A status arrived but the body broke off. The error text then keeps the status and leaves the
    // body's place empty.
    const HttpResult unreadable = [] {
        HttpResponse r;
        r.status = 502;
        r.body_error = HttpError{"reading response body: stream truncated"};
        return HttpResult(r);
    }();
    // What the transport said stays out of the text; the request's URL names the failure.
    const HttpError refused{"connect: Connection refused", "https://relay.test/api/v1/auth/challenge"};
    EXPECT_EQ(status_style_result(tl::unexpected(refused), kChallengeTexts, true).error(),
              "Challenge request failed: error sending request for url (https://relay.test/api/v1/auth/challenge)");
    EXPECT_EQ(status_style_result(response(404, "nope"), kChallengeTexts, true).error(),
              "Challenge error 404 Not Found: nope");
    EXPECT_EQ(status_style_result(unreadable, kChallengeTexts, true).error(), "Challenge error 502 Bad Gateway: ");
    EXPECT_EQ(status_style_result(response(400, "a\xFFz"), kSendMessageTexts, false).error(),
              "Send message error 400 Bad Request: a\xEF\xBF\xBDz");
    EXPECT_EQ(status_style_result(response(409, "dup"), kCreateGroupTexts, true).error(), "Create group error: dup");
    // The last argument says whether the body is parsed; with false, a 2xx status alone is enough.
    EXPECT_TRUE(status_style_result(response(204, "not json"), kSendMessageTexts, false));
    EXPECT_EQ(status_style_result(response(200, "<html>"), kVerifyTexts, true).error(),
              "Auth response parse error: error decoding response body");
    HttpResult cut = unreadable;
    // With a 2xx status the broken body becomes the error itself, worded differently from a body
    // that is complete but not JSON.
    cut->status = 200;
    EXPECT_EQ(status_style_result(cut, kVerifyTexts, true).error(),
              "Auth response parse error: request or response body error");
}

// A 401 with a JSON body counts as a result here, so callers must look for "error" in it
// themselves.
TEST(RestConventions, PassThroughIgnoresStatus) {
    auto refused = pass_through_result(response(401, R"({"error":"bad password"})"));
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["error"], "bad password");
    EXPECT_EQ(pass_through_result(tl::unexpected(HttpError{"request timed out", "https://relay.test/api/v1/me/sessions"}))
                  .error(),
              "error sending request for url (https://relay.test/api/v1/me/sessions)");
    // Fails because the body is not JSON, not because of the 500.
    EXPECT_EQ(pass_through_result(response(500, "Internal error")).error(), "error decoding response body");
    HttpResponse cut;
    cut.status = 200;
    cut.body_error = HttpError{"reading response body: stream truncated", "https://relay.test/x"};
    EXPECT_EQ(pass_through_result(cut).error(), "request or response body error");
}

TEST(RestConventions, StringMemberNeedsAJsonString) {
    // An empty string is still a string and is accepted.
    EXPECT_EQ(*string_member(nlohmann::json{{"token", ""}}, "token", kNoToken), "");
    EXPECT_EQ(string_member(nlohmann::json{{"token", 5}}, "token", kNoToken).error(), kNoToken);
    // An array has no members to look up, and gives the same error as a missing one.
    EXPECT_EQ(string_member(nlohmann::json::array({"token"}), "token", kNoToken).error(), kNoToken);
    EXPECT_EQ(string_member(nlohmann::json{{"x", "y"}}, "challenge", kNoChallenge).error(), kNoChallenge);
}

TEST(RestConventions, FillTextTakesArgumentsInOrder) {
    // Inserted text is not scanned again, so a {} in a server's reply stays as it is.
    EXPECT_EQ(fill_text("Create chat error {}: {}", {"404 Not Found", "body {}"}),
              "Create chat error 404 Not Found: body {}");
}

}  // namespace
}  // namespace tarnik
