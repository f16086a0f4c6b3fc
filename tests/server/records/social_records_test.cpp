// User, contact-request, channel and store records under the server record rules: good and
// bad JSON per record, written forms in field order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "server/records/channel_records.h"
#include "server/records/store_records.h"
#include "server/records/user_records.h"

namespace tarnik {
namespace {

// Runs each record type through tables of JSON inputs, expecting either the exact written form or
// an error. Text cases go through run_cases, which reads a record, writes it back and compares;
// the channel and post tests start from parsed values instead and check whole messages. Small
// helpers build variants of one good JSON text, so that a case differs from it in a single point.
// Several constants serve both as input and as expected output, which works because their keys
// already stand in field order.
constexpr std::string_view kUser =
    R"({"public_key":"pk1","nickname":"Ann","avatar_url":"","status_text":"hi","custom_id":"ann",)"
    R"("is_verified":true,"is_online":false,"last_seen":"2024-01-01 10:00"})";

// One reading case: text in, either the written form out or the error text (prefix match, so
// that positions need not be spelled out where they do not matter).
struct Case {
    std::string_view name;
    std::string text;
    std::string written;  // empty: expect an error
    std::string error;    // start of the error text
};

// Reads the text as R and takes the error branch when the expected written form is empty. An
// ASSERT returns from this function, so a case that fails one stops the rest of its table, while a
// failed EXPECT lets it go on.
template <class R>
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_server_record<R>(c.text);
        if (c.written.empty()) {
            ASSERT_FALSE(r) << write_server_record(*r);
            // Cuts the message to the length of the expected start: "missing field `gift`" matches
            // the same words followed by a line and column. A message shorter than expected stays
            // whole and fails the comparison.
            EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(write_server_record(*r), c.written);
        }
    }
}

TEST(ServerUserRecord, ReadsAndWrites) {
    // Also the result for the shuffled input with the extra email key: writing restores the field
    // order and drops what the record does not know.
    const std::string full_written =
        R"({"public_key":"pk1","nickname":"Ann","avatar_url":"","status_text":"hi","custom_id":"ann",)"
        R"("is_verified":true,"is_online":false,"last_seen":"2024-01-01 10:00"})";
    // Shared by three inputs, because a custom_id that is left out, given as null or null in the
    // array form is written as null each time.
    const std::string no_id_written =
        R"({"public_key":"p","nickname":"n","avatar_url":"a","status_text":"s","custom_id":null,)"
        R"("is_verified":false,"is_online":true,"last_seen":"x"})";
    // In the array form the position decides the field, so the absent custom_id still needs a null
    // in fifth place. The error cases separate a required string given as null, which is a type
    // error, from a key that is not there, which is a missing field.
    run_cases<ServerUser>({
        {"full", std::string(kUser), full_written, ""},
        {"keys in another order and an extra key",
         R"({"last_seen":"2024-01-01 10:00","email":"a@b","is_online":false,"is_verified":true,"custom_id":"ann",)"
         R"("status_text":"hi","avatar_url":"","nickname":"Ann","public_key":"pk1"})",
         full_written, ""},
        {"custom_id left out",
         R"({"public_key":"p","nickname":"n","avatar_url":"a","status_text":"s","is_verified":false,)"
         R"("is_online":true,"last_seen":"x"})",
         no_id_written, ""},
        {"custom_id null",
         R"({"public_key":"p","nickname":"n","avatar_url":"a","status_text":"s","custom_id":null,)"
         R"("is_verified":false,"is_online":true,"last_seen":"x"})",
         no_id_written, ""},
        {"array form", R"(["p","n","a","s",null,false,true,"x"])", no_id_written, ""},
        {"avatar_url null",
         R"({"public_key":"p","nickname":"n","avatar_url":null,"status_text":"s","is_verified":false,)"
         R"("is_online":true,"last_seen":"x"})",
         "", "invalid type: null, expected a string"},
        {"is_online missing",
         R"({"public_key":"p","nickname":"n","avatar_url":"a","status_text":"s","is_verified":false,"last_seen":"x"})",
         "", "missing field `is_online`"},
        {"last_seen a number",
         R"({"public_key":"p","nickname":"n","avatar_url":"a","status_text":"s","is_verified":false,)"
         R"("is_online":true,"last_seen":5})",
         "", "invalid type: integer `5`, expected a string"},
        {"repeated key",
         R"({"public_key":"p","public_key":"q","nickname":"n","avatar_url":"a","status_text":"s",)"
         R"("is_verified":false,"is_online":true,"last_seen":"x"})",
         "", "duplicate field `public_key`"},
        {"short array", R"(["p","n"])", "", "invalid length 2, expected struct ServerUser with 8 elements"},
        {"a string", R"("p")", "", "invalid type: string \"p\", expected struct ServerUser"},
    });
}

TEST(ServerUserRecord, Lists) {
    auto empty = read_server_record_list<ServerUser>("[]");
    ASSERT_TRUE(empty) << empty.error();
    // An empty list is written as [] and not as null.
    EXPECT_EQ(write_server_record_list(*empty), "[]");
    auto two = read_server_record_list<ServerUser>("[" + std::string(kUser) + "," + std::string(kUser) + "]");
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(two->size(), 2u);
    // One bad element fails the whole list.
    auto bad = read_server_record_list<ServerUser>("[" + std::string(kUser) + R"(,{"public_key":"p"}])");
    ASSERT_FALSE(bad);
    // The second element lacks seven of the eight keys; the error names nickname, the first
    // required one in field order that is absent.
    EXPECT_EQ(bad.error().rfind("missing field `nickname`", 0), 0u) << bad.error();
    EXPECT_FALSE(read_server_record_list<ServerUser>(std::string(kUser)));
}

TEST(ServerContactRequestRecord, ReadsAndWrites) {
    // Here message is the optional field and avatar_url is required, even though it may be an
    // empty string elsewhere. The record has four fields, so in the array of five the last element
    // is what counts as trailing characters.
    run_cases<ServerContactRequest>({
        {"without message", R"({"from_pk":"p","nickname":"n","avatar_url":"a"})",
         R"({"from_pk":"p","nickname":"n","avatar_url":"a","message":null})", ""},
        {"with message", R"({"message":"привет","avatar_url":"a","nickname":"n","from_pk":"p"})",
         R"({"from_pk":"p","nickname":"n","avatar_url":"a","message":"привет"})", ""},
        {"without avatar_url", R"({"from_pk":"p","nickname":"n"})", "", "missing field `avatar_url`"},
        {"array of five", R"(["p","n","a",null,1])", "", "trailing characters"},
        {"null", "null", "", "invalid type: null, expected struct ServerContactRequest"},
    });
}

constexpr std::string_view kChannelWritten =
    R"({"id":"c1","owner_pk":"o","owner_nickname":"On","name":"News","description":"d","avatar_url":"",)"
    R"("subscriber_count":12,"is_verified":false,"is_subscribed":true,"is_owner":false,"created_at":"2024"})";

// Parses afresh on each call, so a caller can change its copy without affecting other cases.
nlohmann::json channel_value() {
    return nlohmann::json::parse(kChannelWritten);
}

TEST(ChannelRecord, ReadsFromValues) {
    struct ValueCase {
        std::string_view name;
        nlohmann::json value;
        std::string error;  // empty: reads and writes back as kChannelWritten
    };
    // Gives the good channel with one key removed, for the missing-field cases.
    auto without = [](const char* key) {
        auto v = channel_value();
        v.erase(key);
        return v;
    };
    // Gives the good channel with one key set, which replaces a known field or adds an unknown
    // one.
    auto with = [](const char* key, nlohmann::json value) {
        auto v = channel_value();
        v[key] = std::move(value);
        return v;
    };
    nlohmann::json as_array = nlohmann::json::array();
    // The keys are listed by hand because the array form needs field order, while a nlohmann
    // object iterates in sorted order and would begin with avatar_url.
    for (const char* k : {"id", "owner_pk", "owner_nickname", "name", "description", "avatar_url", "subscriber_count",
                          "is_verified", "is_subscribed", "is_owner", "created_at"}) {
        as_array.push_back(channel_value()[k]);
    }
    // An integer field refuses a floating point value even when it is whole, such as 12.0. The
    // count above range is 2^63 = 9223372036854775808, one more than the largest signed 64-bit
    // integer. The last case replaces the whole record with null, not one field.
    const ValueCase cases[] = {
        {"object", channel_value(), ""},
        {"array", as_array, ""},
        {"unknown key", with("extra", {1, 2}), ""},
        {"no created_at", without("created_at"), "missing field `created_at`"},
        {"no subscriber_count", without("subscriber_count"), "missing field `subscriber_count`"},
        {"count with fraction", with("subscriber_count", 12.0), "invalid type: floating point `12.0`, expected i64"},
        {"count above range", with("subscriber_count", nlohmann::json(std::uint64_t{1} << 63)),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"description null", with("description", nullptr), "invalid type: null, expected a string"},
        {"null", nullptr, "invalid type: null, expected struct Channel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_server_record_value<Channel>(c.value);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            // The unknown key has to be gone again, since the object, the array and the enlarged
            // object must all give the same text.
            EXPECT_EQ(write_server_record(*r), kChannelWritten);
        } else {
            ASSERT_FALSE(r);
            // Compared in full, unlike in run_cases, because errors from parsed values have no
            // position to leave out.
            EXPECT_EQ(r.error(), c.error);
        }
    }
    EXPECT_EQ(read_server_record_list_value<Channel>(nullptr).error(), "invalid type: null, expected a sequence");
    // The object form and the array form may stand side by side in one list.
    auto list = read_server_record_list_value<Channel>(nlohmann::json::array({channel_value(), as_array}));
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->size(), 2u);
}

TEST(ChannelPostRecord, ArrayLengthsAndRepeatedKeys) {
    // A braced list becomes a JSON array here because its elements are not key and value pairs.
    // The order is that of the record's fields, from id to created_at.
    const nlohmann::json eight = {"p1", "c1", "News", "a", "text body", "text", 3, "2024"};
    auto ok = read_server_record_value<ChannelPost>(eight);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(write_server_record(*ok),
              R"({"id":"p1","channel_id":"c1","channel_name":"News","author_pk":"a","content":"text body",)"
              R"("content_type":"text","view_count":3,"created_at":"2024"})");
    nlohmann::json seven = eight;
    // Dropping the last element removes created_at, yet the error speaks of the length: an array
    // has no keys by which a field could be named.
    seven.erase(seven.end() - 1);
    EXPECT_EQ(read_server_record_value<ChannelPost>(seven).error(),
              "invalid length 7, expected struct ChannelPost with 8 elements");
    nlohmann::json nine = eight;
    nine.push_back("x");
    EXPECT_EQ(read_server_record_value<ChannelPost>(nine).error(),
              "invalid length 9, expected fewer elements in array");
    // The reply text was parsed as a value first, which keeps the last of repeated keys.
    auto value = strict::parse_value(
        R"({"id":"p1","channel_id":"c","channel_name":"n","author_pk":"a","content":"first","content":"last",)"
        R"("content_type":"text","view_count":0,"created_at":"t"})");
    ASSERT_TRUE(value) << value.error();
    // The record reader sees an object with a single content key, so it has no duplicate to
    // refuse; the same text given to the text reader would meet the repeated key itself.
    auto post = read_server_record_value<ChannelPost>(*value);
    ASSERT_TRUE(post) << post.error();
    EXPECT_EQ(post->content, "last");
    EXPECT_FALSE(read_server_record_list_value<ChannelPost>(nullptr));
}

// The negative sort_order shows that the field is signed, and the key order lets the same text
// appear unchanged in the written pack.
constexpr std::string_view kSticker = R"({"id":"s1","pack_id":"k1","file_url":"f","emoji":"😀","sort_order":-1})";

// The stickers and the price are pasted in as raw JSON, so a price of 5 is a number while "5" with
// its quotes is a string. With with_purchased false the last key is left out, which gives the
// missing-field case.
std::string pack_text(std::string_view stickers, std::string_view price = "5", bool with_purchased = true) {
    std::string t = R"({"id":"k1","name":"Cats","description":"d","cover_url":"c","price":)" + std::string(price) +
                    R"(,"is_free":false,"is_active":true,"stickers":)" + std::string(stickers);
    if (with_purchased) t += R"(,"is_purchased":false)";
    return t + "}";
}

TEST(StoreRecords, StickerPacks) {
    // The price is read as 5 and written as 5.0, because the record holds it as a floating point
    // number.
    const std::string written_empty =
        R"({"id":"k1","name":"Cats","description":"d","cover_url":"c","price":5.0,"is_free":false,)"
        R"("is_active":true,"stickers":[],"is_purchased":false})";
    // The array form also works for stickers nested inside a pack, and the rules for them are the
    // same as at the top level: a repeated id is refused there too. A sort_order of 2147483648 is
    // one above the largest signed 32-bit integer, and 1.0 is refused for its type although the
    // value is whole.
    run_cases<ServerStickerPack>({
        {"no stickers, whole price", pack_text("[]"), written_empty, ""},
        {"one sticker", pack_text("[" + std::string(kSticker) + "]", "0.1"),
         R"({"id":"k1","name":"Cats","description":"d","cover_url":"c","price":0.1,"is_free":false,)"
         R"("is_active":true,"stickers":[{"id":"s1","pack_id":"k1","file_url":"f","emoji":"😀","sort_order":-1}],)"
         R"("is_purchased":false})",
         ""},
        {"array form with sticker arrays", R"(["k1","Cats","d","c",5,false,true,[["s1","k1","f","e",2]],false])",
         R"({"id":"k1","name":"Cats","description":"d","cover_url":"c","price":5.0,"is_free":false,)"
         R"("is_active":true,"stickers":[{"id":"s1","pack_id":"k1","file_url":"f","emoji":"e","sort_order":2}],)"
         R"("is_purchased":false})",
         ""},
        {"stickers missing",
         R"({"id":"k1","name":"Cats","description":"d","cover_url":"c","price":5,"is_free":false,"is_active":true,)"
         R"("is_purchased":false})",
         "", "missing field `stickers`"},
        {"price as text", pack_text("[]", R"("5")"), "", "invalid type: string \"5\", expected f64"},
        {"sort_order above i32",
         pack_text(R"([{"id":"s","pack_id":"k","file_url":"f","emoji":"e","sort_order":2147483648}])"), "",
         "invalid value: integer `2147483648`, expected i32"},
        {"sort_order with fraction",
         pack_text(R"([{"id":"s","pack_id":"k","file_url":"f","emoji":"e","sort_order":1.0}])"), "",
         "invalid type: floating point `1.0`, expected i32"},
        {"repeated key inside a sticker",
         pack_text(R"([{"id":"s","id":"t","pack_id":"k","file_url":"f","emoji":"e","sort_order":1}])"), "",
         "duplicate field `id`"},
        {"is_purchased missing", pack_text("[]", "5", false), "", "missing field `is_purchased`"},
    });
}

// Reads and writes back unchanged, so the text is also used as the expected form of the gift
// nested in a received gift.
constexpr std::string_view kGift = R"({"id":"g1","name":"Rose","description":"d","image_url":"i","price":2.5,"is_active":true})";

TEST(StoreRecords, GiftsAndReceivedGifts) {
    run_cases<ServerGift>({
        {"gift", std::string(kGift), std::string(kGift), ""},
        {"integer price", R"({"id":"g","name":"n","description":"d","image_url":"i","price":3,"is_active":false})",
         R"({"id":"g","name":"n","description":"d","image_url":"i","price":3.0,"is_active":false})", ""},
        {"short array", R"(["g","n"])", "", "invalid length 2, expected struct ServerGift with 6 elements"},
    });
    // Builds a received gift from raw gift JSON. An empty argument leaves the gift key out, while
    // the text null keeps the key with a null value; the two lead to different errors. The id
    // comes first unconditionally, so each later part can begin with a comma.
    auto user_gift = [](std::string_view gift, bool with_message, bool with_sent_at) {
        std::string t = R"({"id":"u1")";
        if (!gift.empty()) t += R"(,"gift":)" + std::string(gift);
        t += R"(,"from_pk":"p","from_name":"Bob")";
        if (with_message) t += R"(,"message":"hi")";
        t += R"(,"is_visible":true)";
        if (with_sent_at) t += R"(,"sent_at":"2024")";
        return t + "}";
    };
    // An absent message is written as null, but an absent sent_at is an error. Faults inside the
    // nested gift surface as the error of the whole record, naming the inner field (image_url or
    // name).
    run_cases<ServerUserGift>({
        {"without message", user_gift(kGift, false, true),
         R"({"id":"u1","gift":)" + std::string(kGift) +
             R"(,"from_pk":"p","from_name":"Bob","message":null,"is_visible":true,"sent_at":"2024"})",
         ""},
        {"with message", user_gift(kGift, true, true),
         R"({"id":"u1","gift":)" + std::string(kGift) +
             R"(,"from_pk":"p","from_name":"Bob","message":"hi","is_visible":true,"sent_at":"2024"})",
         ""},
        {"gift missing", user_gift("", false, true), "", "missing field `gift`"},
        {"gift null", user_gift("null", false, true), "", "invalid type: null, expected struct ServerGift"},
        {"gift without image_url",
         user_gift(R"({"id":"g","name":"n","description":"d","price":1,"is_active":true})", false, true), "",
         "missing field `image_url`"},
        {"repeated key inside the gift",
         user_gift(R"({"id":"g","name":"n","name":"m","description":"d","image_url":"i","price":1,"is_active":true})",
                   false, true),
         "", "duplicate field `name`"},
        {"sent_at missing", user_gift(kGift, false, false), "", "missing field `sent_at`"},
    });
}

TEST(StoreRecords, PaymentResults) {
    // An absent item_id is written as null. In the array form 1e3 is accepted as the amount and
    // written as 1000.0. A complete object is still refused when other text follows it.
    run_cases<PaymentResult>({
        {"without item_id", R"({"id":"pay1","status":"paid","amount":5,"currency":"RUB","type":"sticker_pack"})",
         R"({"id":"pay1","status":"paid","amount":5.0,"currency":"RUB","type":"sticker_pack","item_id":null})", ""},
        {"with item_id", R"(["pay1","pending",1e3,"RUB","gift","g1"])",
         R"({"id":"pay1","status":"pending","amount":1000.0,"currency":"RUB","type":"gift","item_id":"g1"})", ""},
        {"type missing", R"({"id":"pay1","status":"paid","amount":5,"currency":"RUB"})", "", "missing field `type`"},
        {"amount missing", R"({"id":"pay1","status":"paid","currency":"RUB","type":"t"})", "",
         "missing field `amount`"},
        {"trailing text", R"({"id":"p","status":"s","amount":1,"currency":"c","type":"t"} x)", "",
         "trailing characters"},
    });
}

TEST(StoreRecords, StoreDataAndFloatForms) {
    // A default store writes three empty arrays rather than nulls. The order is that of the
    // fields, not the sorted one, which would put gifts first.
    EXPECT_EQ(write_json_text(StoreData{}.to_json()), R"({"sticker_packs":[],"gifts":[],"my_sticker_packs":[]})");
    ServerGift g;
    // Whole numbers keep a .0, so they still read as floating point, and large ones take an
    // exponent with a sign. Infinity and NaN have no JSON form and come out as null.
    const std::pair<double, std::string_view> floats[] = {
        {5.0, "5.0"},
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {-2.5, "-2.5"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    // Just the price changes between rounds, and only its own JSON value is dumped, so the other
    // fields of the gift do not matter.
    for (const auto& [value, text] : floats) {
        g.price = value;
        EXPECT_EQ(g.to_json()["price"].dump(), text) << value;
    }
}

}  // namespace
}  // namespace tarnik
