/*
 * Checks a JSON reader that is driven by record descriptions. Each RecordDesc names its fields in
 * order with their kinds; the reader accepts an object, or an array in that order, and returns a
 * JSON object with the described fields. read_record() works on text and adds line and column to
 * its errors, read_record_value() applies the rules to parsed JSON without positions, and
 * read_record_list() reads an array of records. The exact error texts are part of what is checked.
 */
#include "common/strict_json.h"

#include <gtest/gtest.h>

namespace tarnik::strict {
namespace {

// Kind::Value takes any JSON, null included, so payload must be present but its form is free.
const RecordDesc kFrame{"WsEnvelope", {{"type", Kind::Text}, {"payload", Kind::Value}}};
const RecordDesc kPoint{"Point", {{"x", Kind::Int32}, {"y", Kind::Int32}}};
// The third item marks a field that may be missing, and the fourth points to the description of a
// nested record or list element. kPoint is held by address, so it must outlive kShape.
const RecordDesc kShape{"Shape",
                        {{"id", Kind::Int64},
                         {"small", Kind::UInt8},
                         {"ratio", Kind::Float64},
                         {"open", Kind::Bool},
                         {"label", Kind::Text, true},
                         {"origin", Kind::Record, false, &kPoint},
                         {"points", Kind::List, false, &kPoint}}};

TEST(StrictRecordText, ReadsObjectAndArrayForms) {
    struct Case {
        std::string_view text;
        Json expected;
    };
    // Unknown keys such as id and extra are dropped, and the array form fills fields by position.
    // Escapes come out as UTF-8: the pair d83d de00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, the four bytes F0 9F 98 80.
    const Case cases[] = {
        {R"({"type":"ping","payload":null})", Json{{"type", "ping"}, {"payload", nullptr}}},
        {R"({"type":"typing","payload":{},"id":7,"extra":[1,2]})", Json{{"type", "typing"}, {"payload", Json::object()}}},
        {R"(["typing",{"chat_id":"c1"}])", Json{{"type", "typing"}, {"payload", {{"chat_id", "c1"}}}}},
        {" \t\r\n{\"payload\":1,\"type\":\"Typing\"}\n ", Json{{"type", "Typing"}, {"payload", 1}}},
        {R"({"type":"a\u00e9\ud83d\ude00","payload":[]})", Json{{"type", "a\xc3\xa9\xf0\x9f\x98\x80"}, {"payload", Json::array()}}},
        // A repeated key inside a free JSON value keeps its last value.
        {R"({"type":"m","payload":{"sender_pk":1,"chat_id":2,"sender_pk":3}})",
         Json{{"type", "m"}, {"payload", {{"chat_id", 2}, {"sender_pk", 3}}}}},
    };
    for (const auto& c : cases) {
        auto got = read_record(c.text, kFrame);
        ASSERT_TRUE(got) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

TEST(StrictRecordText, ErrorTextsWithPositions) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Columns count from 1 and start again after a newline. The position is how far reading had
    // come: a missing field is reported at the closing brace (column 15 of 15), a duplicate at the
    // end of the second key, a wrong number on its last digit, and an unwanted array just before
    // its bracket, at column 8. Empty text gives column 0.
    const Case cases[] = {
        {R"({"type":"ping"})", "missing field `payload` at line 1 column 15"},
        {R"({"payload":{}})", "missing field `type` at line 1 column 14"},
        {R"({"type":"typing","type":"read","payload":{}})", "duplicate field `type` at line 1 column 23"},
        {R"({"type":5,"payload":{}})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"type":null,"payload":{}})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"type":[1],"payload":{}})", "invalid type: sequence, expected a string at line 1 column 8"},
        {"{\"type\":\"x\ty\",\"payload\":{}}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {R"(["typing"])", "invalid length 1, expected struct WsEnvelope with 2 elements at line 1 column 10"},
        {R"(["typing",{},3])", "trailing characters at line 1 column 14"},
        {R"(["typing",{},])", "trailing comma at line 1 column 14"},
        {R"("frame")", "invalid type: string \"frame\", expected struct WsEnvelope at line 1 column 7"},
        {R"({"type":"ping","payload":null} x)", "trailing characters at line 1 column 32"},
        {R"({"type":"ping","payload":null,})", "trailing comma at line 1 column 31"},
        {R"({"type":"ping" "payload":null})", "expected `,` or `}` at line 1 column 16"},
        {R"({"type":"ping","payload":)", "EOF while parsing a value at line 1 column 25"},
        {"{\n\"type\":\"ping\",\n\"payload\":tru}", "expected ident at line 3 column 14"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"type":"ping","payload":01})", "invalid number at line 1 column 27"},
        {R"({"type":"\ud800","payload":1})", "unexpected end of hex escape at line 1 column 16"},
        {"{\"type\":\"\xff\",\"payload\":1}", "invalid unicode code point at line 1 column 10"},
    };
    for (const auto& c : cases) {
        auto got = read_record(c.text, kFrame);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error(), c.error) << c.text;
    }
}

TEST(StrictRecordText, NumberKindsAndRanges) {
    // The id is the lowest 64-bit value, and small and origin sit on their limits. ratio is
    // written as an integer yet reads as a floating-point number, and label is left out, so it
    // reads as null.
    const std::string good =
        R"({"id":-9223372036854775808,"small":255,"ratio":5,"open":true,"origin":[2147483647,-2147483648],"points":[]})";
    auto got = read_record(good, kShape);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->at("id").get<std::int64_t>(), INT64_MIN);
    EXPECT_EQ(got->at("ratio").get<double>(), 5.0);
    EXPECT_TRUE(got->at("label").is_null());
    EXPECT_EQ(got->at("origin").at("x").get<std::int64_t>(), 2147483647);

    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Several rows leave out later fields, because the first bad value stops the reading and
    // missing fields come up only at the closing brace. 9223372036854775808 is one past the
    // highest i64 and is refused rather than wrapped.
    const Case cases[] = {
        {R"({"id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
        {R"({"id":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 9"},
        {R"({"id":1,"small":256})", "invalid value: integer `256`, expected u8 at line 1 column 19"},
        {R"({"id":1,"small":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 18"},
        {R"({"id":1,"small":1,"ratio":"5"})", "invalid type: string \"5\", expected f64 at line 1 column 29"},
        {R"({"id":1,"small":1,"ratio":1,"open":1})", "invalid type: integer `1`, expected a boolean at line 1 column 36"},
        {R"({"id":1,"small":1,"ratio":1,"open":true,"origin":[2147483648,0]})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 60"},
        {R"({"id":1,"small":1,"ratio":1,"open":true,"origin":{"x":1,"y":2},"points":{}})",
         "invalid type: map, expected a sequence at line 1 column 72"},
        {R"({"id":1,"small":1,"ratio":1,"open":true,"origin":{"x":1,"y":2},"points":[{"x":1}]})",
         "missing field `y` at line 1 column 80"},
        {R"({"id":1,"small":1,"ratio":1,"open":true,"label":7,"origin":{"x":1,"y":2},"points":[]})",
         "invalid type: integer `7`, expected a string at line 1 column 49"},
    };
    for (const auto& c : cases) {
        auto r = read_record(c.text, kShape);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(StrictRecordText, DepthIsBounded) {
    auto nested = [](int depth) {
        return "{\"type\":\"t\",\"payload\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // The record's own object counts as one level: 127 levels in all read.
    EXPECT_TRUE(read_record(nested(126), kFrame));
    // 127 brackets and the outer object make 128 levels, one too many.
    auto deep = read_record(nested(127), kFrame);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().rfind("recursion limit exceeded", 0), 0u) << deep.error();
    // The text is never closed and must fail anyway; the point is that it comes back as an error
    // instead of running the stack out.
    EXPECT_FALSE(parse_value(std::string(100000, '[')));
}

TEST(StrictRecordValue, SameRulesWithoutPositions) {
    EXPECT_EQ(*read_record_value(Json::parse(R"({"type":"t","payload":[1],"x":2})"), kFrame),
              (Json{{"type", "t"}, {"payload", {1}}}));
    EXPECT_EQ(*read_record_value(Json::parse(R"(["t",null])"), kFrame), (Json{{"type", "t"}, {"payload", nullptr}}));
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // A third element is called "invalid length 3" here, whereas the text reader stops at it with
    // "trailing characters".
    const Case cases[] = {
        {R"({"type":"t"})", "missing field `payload`"},
        {R"(["t"])", "invalid length 1, expected struct WsEnvelope with 2 elements"},
        {R"(["t",1,2])", "invalid length 3, expected fewer elements in array"},
        {R"({"type":false,"payload":1})", "invalid type: boolean `false`, expected a string"},
        {R"(7)", "invalid type: integer `7`, expected struct WsEnvelope"},
    };
    for (const auto& c : cases) {
        auto r = read_record_value(Json::parse(c.text), kFrame);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(StrictRecordList, ReadsEachElementAsTheRecord) {
    auto got = read_record_list(R"([{"x":1,"y":2},[3,4]])", kPoint);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, Json::parse(R"([{"x":1,"y":2},{"x":3,"y":4}])"));
    auto bad = read_record_list(R"([{"x":1,"y":2},{"x":1,"x":2}])", kPoint);
    ASSERT_FALSE(bad);
    // Column 25 counts through the whole list, not from the start of the element: the second "x"
    // key ends there.
    EXPECT_EQ(bad.error(), "duplicate field `x` at line 1 column 25");
}

}  // namespace
}  // namespace tarnik::strict
