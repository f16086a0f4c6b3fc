// Socket frames and the link status under the reading and writing rules of server records.
#include <gtest/gtest.h>

#include "server/records/records.h"

namespace tarnik {
namespace {

// Feeds JSON to the record readers, as text or as an already parsed value, and compares the fields
// or the exact error; the writers are checked against exact text. Errors from text carry a line
// and column, errors from parsed values do not. This first test takes an envelope as an object or
// as an array of its fields in order, with surrounding whitespace, any key order and unknown keys
// accepted, and the letter case of the type kept.
TEST(WsEnvelopeRecord, ReadsBothForms) {
    struct Case {
        std::string_view text;
        std::string type;
        nlohmann::json payload;
    };
    // The braces build nlohmann values: {{"chat_id", "c1"}} is an object with one key, while {1}
    // is the array [1].
    const Case cases[] = {
        {R"({"type":"ping","payload":null})", "ping", nullptr},
        {R"({"type":"typing","payload":{},"id":7,"extra":[1,2]})", "typing", nlohmann::json::object()},
        {R"(["typing",{"chat_id":"c1"}])", "typing", {{"chat_id", "c1"}}},
        {"\r\n {\"payload\":[1],\"type\":\"Typing\"}\t ", "Typing", {1}},
    };
    for (const auto& c : cases) {
        auto e = read_server_record<WsEnvelope>(c.text);
        ASSERT_TRUE(e) << c.text << ": " << e.error();
        EXPECT_EQ(e->type, c.type);
        EXPECT_EQ(e->payload, c.payload);
    }
}

TEST(WsEnvelopeRecord, RefusesWithReaderErrors) {
    // The column counts from 1 and points at the character where reading stopped. A missing field
    // is noticed at the closing brace (15 in the first case), a repeated one at the closing quote
    // of the second key (23), an extra array element at that element (14).
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"type":"ping"})", "missing field `payload` at line 1 column 15"},
        {R"({"payload":{}})", "missing field `type` at line 1 column 14"},
        {R"({"type":"typing","type":"read","payload":{}})", "duplicate field `type` at line 1 column 23"},
        {R"(["typing"])", "invalid length 1, expected struct WsEnvelope with 2 elements at line 1 column 10"},
        {R"(["typing",{},3])", "trailing characters at line 1 column 14"},
        {R"({"type":5,"payload":{}})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"type":"ping","payload":null} x)", "trailing characters at line 1 column 32"},
    };
    for (const auto& [text, error] : cases) {
        auto e = read_server_record<WsEnvelope>(text);
        ASSERT_FALSE(e) << text;
        EXPECT_EQ(e.error(), error);
    }
}

TEST(WsEnvelopeRecord, DepthLimit) {
    // nested(2) gives {"type":"t","payload":[[]]}, so the envelope itself adds one level to the
    // given depth.
    auto nested = [](int depth) {
        return R"({"type":"t","payload":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(read_server_record<WsEnvelope>(nested(100)));
    auto deep = read_server_record<WsEnvelope>(nested(200));
    ASSERT_FALSE(deep);
    // rfind with start 0 matches only at the beginning, which leaves the position after the
    // message open.
    EXPECT_EQ(deep.error().rfind("recursion limit exceeded", 0), 0u) << deep.error();
}

TEST(WsEnvelopeRecord, PayloadKeepsLastOfRepeatedKeysAndWritesInByteOrder) {
    auto e = read_server_record<WsEnvelope>(R"({"type":"m","payload":{"sender_pk":1,"chat_id":2,"sender_pk":3}})");
    ASSERT_TRUE(e) << e.error();
    // A repeated key is an error in the envelope itself but not inside the payload, where the last
    // value, 3, wins. The object sorts its keys, so chat_id comes first although it was read
    // second.
    EXPECT_EQ(e->payload.dump(), R"({"chat_id":2,"sender_pk":3})");
}

TEST(WsEnvelopeRecord, ReadsFromParsedValue) {
    auto ok = read_server_record_value<WsEnvelope>(nlohmann::json::array({"typing", nlohmann::json::object()}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->type, "typing");
    auto longer = read_server_record_value<WsEnvelope>(nlohmann::json::array({"typing", 1, 3}));
    ASSERT_FALSE(longer);
    // The same surplus in text is reported as trailing characters; a parsed array has a known
    // length, which the error can name.
    EXPECT_EQ(longer.error(), "invalid length 3, expected fewer elements in array");
    auto missing = read_server_record_value<WsEnvelope>(nlohmann::json{{"type", "x"}});
    EXPECT_EQ(missing.error(), "missing field `payload`");
}

TEST(ServerStatusRecord, WritesEveryFieldInOrder) {
    // An unset key is written as null rather than left out, and an empty string stays distinct
    // from it.
    EXPECT_EQ(write_server_record(ServerStatus{true, false, std::nullopt}),
              R"({"connected":true,"authenticated":false,"public_key":null})");
    EXPECT_EQ(write_server_record(ServerStatus{false, true, std::string("")}),
              R"({"connected":false,"authenticated":true,"public_key":""})");
    // Non-ASCII as is, control characters and quotes escaped, broken UTF-8 replaced.
    EXPECT_EQ(write_server_record(ServerStatus{false, false, std::string("ключ\"\n\x01\xFF")}),
              "{\"connected\":false,\"authenticated\":false,\"public_key\":\"ключ\\\"\\n\\u0001\xEF\xBF\xBD\"}");
}

TEST(ServerStatusRecord, ListsRoundTrip) {
    const std::vector<ServerStatus> list{{true, true, std::string("pk")}, {false, false, std::nullopt}};
    const std::string text = write_server_record_list(list);
    EXPECT_EQ(text, R"([{"connected":true,"authenticated":true,"public_key":"pk"},)"
                    R"({"connected":false,"authenticated":false,"public_key":null}])");
    auto back = read_server_record_list<ServerStatus>(text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].public_key, std::optional<std::string>("pk"));
    EXPECT_FALSE((*back)[1].public_key);
    // An optional field may be left out; a required one given as null is a type error.
    auto absent = read_server_record<ServerStatus>(R"({"connected":true,"authenticated":false})");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->public_key);
    EXPECT_FALSE(read_server_record<ServerStatus>(R"({"connected":null,"authenticated":false})"));
    // A single object is not taken as a list of one.
    EXPECT_FALSE(read_server_record_list<ServerStatus>(R"({"connected":true,"authenticated":false})"));
    EXPECT_EQ(read_server_record_list_value<ServerStatus>(nlohmann::json::array())->size(), 0u);
}

}  // namespace
}  // namespace tarnik
