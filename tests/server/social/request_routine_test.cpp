// The shared request routine against the fake server: every request style and result form
// as tables, the encoders, refused path values, the check order and capped error texts.
#include <gtest/gtest.h>

#include "server/records/channel_records.h"
#include "server/social/server_command.h"
#include "server/records/store_records.h"
#include "social_fixture.h"

namespace tarnik::testing {
namespace {

using social::BodyKind;
using social::RequestStyle;
using social::ResultForm;
using social::RestRow;

// Each prefix has its own letter, so an expected text shows which step failed: E a refused status,
// S a request that could not be sent, P a body that could not be read or decoded, D a data member
// that does not fit its record.
const social::Texts kProbeTexts{"no client", "E: ", "S: ", "P: ", "D: "};
constexpr const char* kProbePath = "/api/v1/probe";

class RequestRoutineTest : public SocialTest {
protected:
    // The reply is scripted before the request runs, and the request is handed over already
    // prepared, so no command arguments or path encoding take part. What the tests vary is the
    // row's style and result form against the status and body.
    Result<OrderedJson> probe(const RestRow& row, fake::Reply scripted) {
        server.script("GET", kProbePath, std::move(scripted));
        return run(social::exchange(client, social::PreparedRequest{"GET", kProbePath, std::nullopt}, row));
    }
};

// The empty codec is enough for forms that pass JSON through or drop it. The typed_result,
// data_record and data_list cases below pass a real one, since they build records.
RestRow row_of(RequestStyle style, ResultForm result, social::RecordCodec codec = {}) {
    return RestRow{.method = "GET", .path = "probe", .style = style, .result = result, .record = codec,
                   .texts = kProbeTexts};
}

TEST_F(RequestRoutineTest, RequestStyles) {
    struct Case {
        RequestStyle style;
        int status;
        std::string body;
        std::string expected;  // the error text, or "<ok: ...>"
    };
    // Byte FF can never occur in UTF-8, and C3 opens a two-byte character that the following space
    // breaks off. Each becomes its own U+FFFD (EF BF BD), so the expected text holds two
    // replacements.
    const std::string unknown_utf8 = "bad \xFF\xC3 end";
    // The edges matter here: 299 still counts as success, 599 has no standard reason phrase and
    // gets a placeholder, and an empty body leaves the bare prefix with its trailing space. The
    // unchecked style lets even a 500 through to the result form.
    const Case cases[] = {
        {RequestStyle::status_check, 200, "{}", "<ok: {}>"},
        {RequestStyle::status_check, 299, "{}", "<ok: {}>"},
        {RequestStyle::status_check, 404, "nope", "E: 404 Not Found"},
        {RequestStyle::status_check, 599, "nope", "E: 599 <unknown status code>"},
        {RequestStyle::body_check, 200, "{}", "<ok: {}>"},
        {RequestStyle::body_check, 404, "nope", "E: nope"},
        {RequestStyle::body_check, 400, "", "E: "},
        {RequestStyle::body_check, 403, unknown_utf8, "E: bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {RequestStyle::status_and_body_check, 299, "{}", "<ok: {}>"},
        {RequestStyle::status_and_body_check, 404, "nope", "E: 404 Not Found: nope"},
        {RequestStyle::status_and_body_check, 402, "", "E: 402 Payment Required: "},
        {RequestStyle::unchecked, 500, R"({"error":"x"})", R"(<ok: {"error":"x"}>)"},
        {RequestStyle::unchecked, 404, "[]", "<ok: []>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.style)) + " " + std::to_string(c.status));
        // With whole_reply a passed check shows the body itself and a refused one shows the error,
        // so one string comparison covers both outcomes.
        EXPECT_EQ(error_of(probe(row_of(c.style, ResultForm::whole_reply), reply(c.status, c.body))), c.expected);
    }
}

TEST_F(RequestRoutineTest, ResultForms) {
    // The price is the integer 5 here but 5.0 in the expected record, because the record holds it
    // as a floating-point number and is written out anew.
    const std::string gift = R"({"id":"g","name":"n","description":"d","image_url":"i","price":5,"is_active":true})";
    // The keys stand in the record's own field order. The data record and data list cases compare
    // the re-encoded record with this same string byte for byte, so reordering a key here would
    // fail them.
    const std::string channel =
        R"({"id":"c","owner_pk":"o","owner_nickname":"on","name":"n","description":"d","avatar_url":"a",)"
        R"("subscriber_count":1,"is_verified":false,"is_subscribed":false,"is_owner":true,"created_at":"t"})";
    const std::string html = "<html>oops</html>";
    struct Case {
        std::string name;
        ResultForm form;
        social::RecordCodec codec;
        int status;
        std::string body;
        std::string expected;  // exact error, or "<ok: ...>"
    };
    const auto one_gift = social::record_codec<ServerGift>();
    const auto channel_record = social::record_codec<Channel>();
    const auto channel_list = social::record_list_codec<Channel>();
    // The forms differ in strictness. A missing data member is null for data_member, an error for
    // data_record and an empty list for data_list, where one bad element also discards the good
    // one beside it. A body that is not JSON fails them all except no_result, which does not look
    // at it. Plain JSON comes out with sorted keys, records in field order.
    const Case cases[] = {
        {"typed record", ResultForm::typed_result, one_gift, 200, gift,
         R"(<ok: {"id":"g","name":"n","description":"d","image_url":"i","price":5.0,"is_active":true}>)"},
        {"typed, field missing", ResultForm::typed_result, one_gift, 200, R"({"id":"g"})",
         "P: error decoding response body"},
        {"typed, 204 empty", ResultForm::typed_result, one_gift, 204, "", "P: error decoding response body"},
        {"typed list", ResultForm::typed_result, social::record_list_codec<ServerGift>(), 200, "[]", "<ok: []>"},
        {"data member", ResultForm::data_member, {}, 200, R"({"data":{"b":1,"a":2}})", R"(<ok: {"a":2,"b":1}>)"},
        {"data member absent", ResultForm::data_member, {}, 500, R"({"error":"x"})", "<ok: null>"},
        {"data member, not an object", ResultForm::data_member, {}, 200, "[1]", "<ok: null>"},
        {"data member null", ResultForm::data_member, {}, 200, R"({"data":null})", "<ok: null>"},
        {"data member, html", ResultForm::data_member, {}, 200, html, "P: error decoding response body"},
        {"data record", ResultForm::data_record, channel_record, 200, R"({"data":)" + channel + "}",
         "<ok: " + channel + ">"},
        {"data record absent", ResultForm::data_record, channel_record, 200, "{}",
         "D: invalid type: null, expected struct Channel"},
        {"data record null", ResultForm::data_record, channel_record, 200, R"({"data":null})",
         "D: invalid type: null, expected struct Channel"},
        {"data record, html", ResultForm::data_record, channel_record, 200, html, "P: error decoding response body"},
        {"data list", ResultForm::data_list, channel_list, 200, R"({"data":[)" + channel + "]}",
         "<ok: [" + channel + "]>"},
        {"data list, one bad element", ResultForm::data_list, channel_list, 200,
         R"({"data":[)" + channel + R"(,{"id":"x"}]})", "<ok: []>"},
        {"data list null", ResultForm::data_list, channel_list, 200, R"({"data":null})", "<ok: []>"},
        {"data list, refused", ResultForm::data_list, channel_list, 500, R"({"error":"x"})", "<ok: []>"},
        {"data list, html", ResultForm::data_list, channel_list, 500, html, "P: error decoding response body"},
        {"whole reply", ResultForm::whole_reply, {}, 500, R"({"b":1,"a":[1]})", R"(<ok: {"a":[1],"b":1}>)"},
        {"whole reply, html", ResultForm::whole_reply, {}, 200, html, "P: error decoding response body"},
        {"no result, html", ResultForm::no_result, {}, 500, html, "<ok: null>"},
        {"no result, empty 204", ResultForm::no_result, {}, 204, "", "<ok: null>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unchecked style keeps the status from deciding the outcome, so the 500 cases reach
        // the result form and are judged by their body.
        EXPECT_EQ(error_of(probe(row_of(RequestStyle::unchecked, c.form, c.codec), reply(c.status, c.body))),
                  c.expected);
    }
}

TEST_F(RequestRoutineTest, SendAndBodyFailures) {
    // Nothing listens on the port of a server that has gone.
    std::string dead_url;
    {
        // The inner block ends the server's life after its URL has been copied out, which leaves a
        // well-formed address with no one behind it.
        fake::FakeServer gone;
        dead_url = gone.rest_url();
    }
    ServerEndpoints e;
    e.rest_base_url = dead_url;
    e.ca_file = server.ca_file();
    auto dead = new_server_client(runtime.executor(), e);
    dead->session_token->set(std::string("t"));
    const RestRow row = row_of(RequestStyle::status_check, ResultForm::whole_reply);
    auto sent_nowhere = run(social::exchange(dead, social::PreparedRequest{"GET", kProbePath, std::nullopt}, row));
    // The text ends with the URL: what the transport said is for the debug log only.
    EXPECT_EQ(error_of(sent_nowhere), "S: error sending request for url (" + dead_url + "/api/v1/probe)");

    // A body that breaks off under a 200 gets the parse prefix but different words from a body
    // that arrived whole and was not JSON.
    fake::Reply cut = reply(200, std::string(4000, 'x'));
    cut.cut_body = true;
    EXPECT_EQ(error_of(probe(row, cut)), "P: request or response body error");
    // When the body of a refused reply cannot be read, the refusal is still what gets reported.
    // The body part falls back to empty text, which leaves just "E: ".
    fake::Reply cut_failure = reply(500, std::string(4000, 'x'));
    cut_failure.cut_body = true;
    EXPECT_EQ(error_of(probe(row_of(RequestStyle::body_check, ResultForm::no_result), cut_failure)), "E: ");
}

TEST_F(RequestRoutineTest, ReplyBodiesInErrorTextsAreCapped) {
    const std::string big(5000, 'x');
    auto capped = error_of(probe(row_of(RequestStyle::status_and_body_check, ResultForm::no_result), reply(500, big)));
    // The cap counts the bytes of the body alone, not the prefix and status before it. The three
    // bytes at the end are the UTF-8 ellipsis that marks the cut.
    EXPECT_EQ(capped, "E: 500 Internal Server Error: " + std::string(kMaxReplyBodyInError, 'x') + "\xE2\x80\xA6");
    // A cut never splits a character.
    std::string cyrillic;
    while (cyrillic.size() < 3000) cyrillic += "щ";
    // The leading "a" puts the two-byte letters at odd offsets, so a cut at an even byte count
    // would land inside a letter and has to step back.
    auto body = reply_body_for_error("a" + cyrillic);
    EXPECT_LE(body.size(), kMaxReplyBodyInError + 3);
    // The last five bytes are one whole letter (two bytes) and the ellipsis (three), which shows
    // that no half letter was left before the mark.
    EXPECT_EQ(body.substr(body.size() - 5), "щ\xE2\x80\xA6");
    EXPECT_EQ(reply_body_for_error("short"), "short");
    // A complete error text may be 128 bytes longer than a body alone, which leaves room for the
    // action and status in front. The 3 is the ellipsis again.
    EXPECT_EQ(social::cap_error_text("Add contact error 409 Conflict: " + big).size(),
              kMaxReplyBodyInError + 128 + 3);
}

TEST(FormEncoding, Table) {
    // A space becomes "+", so a literal "+" and "%" must be escaped to stay distinguishable. The
    // tilde is escaped too, while "*" is not. Non-ASCII text is escaped byte by byte: "ё" is D1 91
    // in UTF-8.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a b&c", "a+b%26c"}, {"", ""}, {"A-z_0.9*", "A-z_0.9*"}, {"~/?#%=+", "%7E%2F%3F%23%25%3D%2B"},
        {"ё", "%D1%91"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(social::form_encode(in), out) << in;
}

TEST_F(RequestRoutineTest, PathSegmentsAndQueryPairsAreEncoded) {
    ASSERT_TRUE(call("server_search_users", R"({"query":"a b&c"})")) << "search";
    auto searches = sent("GET", "/api/v1/users/search");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].query, "q=a+b%26c");

    // Path segments follow a different rule from query pairs: the space is %20 here, not "+", and
    // the slash is %2F so that the value stays one segment.
    server.script("GET", "/api/v1/users/a%2Fb%20c", reply(404, "no such user"));
    EXPECT_EQ(error_of(call("server_get_user", R"({"pkOrCustomId":"a/b c"})")),
              "Get user error 404 Not Found: no such user");
    EXPECT_EQ(sent("GET", "/api/v1/users/a%2Fb%20c").size(), 1u);

    // Query pairs keep the row's order, optional values fall back as the row says.
    ASSERT_TRUE(call("server_get_channels", R"({"subscribedOnly":false})"));
    auto lists = sent("GET", "/api/v1/channels");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].query, "subscribed=false&search=&limit=50");
    // An unescaped "?" or "#" in the id would end the path and start a query or fragment, and the
    // request would reach another route.
    ASSERT_TRUE(call("server_get_channel_posts", R"({"channelId":"x?y#z","offset":40})"));
    auto pages = sent("GET", "/api/v1/channels/x%3Fy%23z/posts");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].query, "limit=20&offset=40");
}

TEST_F(RequestRoutineTest, PathValuesThatWouldChangeTheRouteAreRefused) {
    // Dot segments vanish when a URL is resolved: ".../scheduled/.." would turn into the chat's
    // own path. An empty value would leave the collection's path with a bare slash. The error
    // names the argument as the caller wrote it.
    for (const char* value : {"", ".", ".."}) {
        SCOPED_TRACE(value);
        const std::string args = std::string(R"({"chatServerId":"c","schedId":")") + value + "\"}";
        EXPECT_EQ(error_of(call("server_delete_scheduled", args)), "Invalid value for path segment `schedId`");
        EXPECT_EQ(error_of(call("server_get_user", std::string(R"({"pkOrCustomId":")") + value + "\"}")),
                  "Invalid value for path segment `pkOrCustomId`");
    }
    // "..." and values with dots inside are ordinary segments.
    server.script("GET", "/api/v1/users/...", reply(404, ""));
    EXPECT_EQ(error_of(call("server_get_user", R"({"pkOrCustomId":"..."})")), "Get user error 404 Not Found: ");
    // This is the path an empty schedId would have produced, so an empty list shows that the
    // refusal came before sending.
    EXPECT_TRUE(server.requests_to("DELETE", "/api/v1/chats/c/scheduled/").empty());
}

TEST_F(RequestRoutineTest, ClientIsLookedAtBeforeToken) {
    client->session_token->set(std::nullopt);
    EXPECT_EQ(error_of(call("server_search_users", R"({"query":"a"})")), "Not authenticated");
    EXPECT_EQ(error_of(call("server_add_contact", R"({"contactPk":"k"})")), "Not authenticated");
    // The token is still cleared at this point. With both missing, the texts below must speak of
    // the connection, which is what fixes the order of the two checks.
    state().server_client.set(nullptr);
    struct Case {
        const char* command;
        const char* args;
        const char* text;
    };
    const Case cases[] = {
        {"server_search_users", R"({"query":"a"})", "Not connected to server"},
        {"server_add_contact", R"({"contactPk":"k"})", "Not connected to server"},
        {"send_contact_request", R"({"recipientPk":"k"})", "Нет подключения к серверу"},
        {"send_nudge", R"({"recipientPk":"k"})", "Нет подключения к серверу"},
        {"server_get_store", "", "Not connected to server"},
        {"server_post_channel", R"({"channelId":"c","content":"x"})", "Not connected to server"},
        {"get_support_history", "", "Not connected to server"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(call(c.command, c.args)), c.text) << c.command;
    // A typing notice is best effort, so having no connection gives null where the commands above
    // give an error.
    EXPECT_EQ(error_of(call("send_typing", R"({"recipientPk":"k","isTyping":true})")), "<ok: null>");
    // A missing argument is the dispatcher's error, before anything else.
    EXPECT_NE(error_of(call("server_get_user", "{}")).find("missing required key pkOrCustomId"), std::string::npos);
    // Covers the whole test: none of the calls above, with the token, the client or an argument
    // missing, reached the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RequestRoutineTest, BodiesGoOutWithKeysInByteOrder) {
    ASSERT_TRUE(call("server_create_channel", R"({"name":"N","description":"D","avatarUrl":"A"})"));
    auto created = sent("POST", "/api/v1/channels");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].body, R"({"avatar_url":"A","description":"D","name":"N"})");
    EXPECT_EQ(created[0].header("content-type").value_or(""), "application/json");
    // The search is anchored at position 0, so this is a prefix test. A missing header gives an
    // empty string, which yields npos and fails.
    EXPECT_EQ(created[0].header("authorization").value_or("").rfind("Bearer ", 0), 0u);
}

}  // namespace
}  // namespace tarnik::testing
