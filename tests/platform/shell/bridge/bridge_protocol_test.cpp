/*
 * Checks the bridge's wire protocol at the level of plain functions, with no socket opened: what
 * goes in is text or bytes, what comes out is a parsed value, an error or a finished frame. Most
 * tests push a table of inputs through one parser and compare either the parsed fields or the
 * error constant. For frames the error also carries the request id when one could be read, since
 * the reply must name it. The tests share no fixture and no state, so their order does not matter.
 * One of them needs the TARNIK_SOURCE_DIR environment variable and fails without it.
 */
#include "platform/shell/bridge/bridge_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "config/asset_table.h"
#include "config/default_page/default_assets.h"
#include "platform/shell/page_interface.h"
#include "platform/shell/shell_ops.h"

namespace tarnik::bridge {
namespace {

TEST(ListenAddress, AcceptsOnlyLoopbackLiterals) {
    struct Case {
        std::string input;
        bool ok;
        std::string host;
        std::uint16_t port;
        bool v6;
    };
    const std::vector<Case> cases = {
        {"", true, "127.0.0.1", 0, false},
        {"127.0.0.1:0", true, "127.0.0.1", 0, false},
        {"127.0.0.1:8080", true, "127.0.0.1", 8080, false},
        {"127.1.2.3:65535", true, "127.1.2.3", 65535, false},
        {"127.0.0.1", true, "127.0.0.1", 0, false},
        {"localhost:9000", true, "127.0.0.1", 9000, false},
        {"[::1]:0", true, "::1", 0, true},
        {"::1", true, "::1", 0, true},
        {"0.0.0.0:0", false, "", 0, false},
        {"0.0.0.0", false, "", 0, false},
        {"192.168.1.10:0", false, "", 0, false},
        {"128.0.0.1:0", false, "", 0, false},
        {"[::]:0", false, "", 0, false},
        {"[::ffff:127.0.0.1]:0", false, "", 0, false},
        {"example.com:0", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:-1", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {"127.0.0.1:80x", false, "", 0, false},
        {"[127.0.0.1]:0", false, "", 0, false},
        {":8080", false, "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = parse_listen_address(c.input);
        // The condition in the message matters: when a refused row is accepted by mistake there is
        // no error to print.
        ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error());
        // A refused row has no parsed value to read; its remaining columns are filler.
        if (!c.ok) continue;
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
        EXPECT_EQ(parsed->v6, c.v6);
    }
    EXPECT_EQ(parse_listen_address("0.0.0.0:0").error(), std::string(kErrNotLoopback) + "0.0.0.0");
    // An IPv6 host needs brackets in a URL, or its colons would run into the one before the port.
    EXPECT_EQ(url_host({"::1", 5, true}), "[::1]");
}

// Sixty-four hex digits are 32 bytes of token. Two calls must give different values, and since
// making a token can fail, both results are checked before use.
TEST(Token, IsLongRandomHexAndComparedExactly) {
    auto a = make_token();
    auto b = make_token();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}")));
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(token_matches(*a, *a));
    EXPECT_FALSE(token_matches(*b, *a));
    // One character short and one too many: a comparison over the shorter length would accept
    // both.
    EXPECT_FALSE(token_matches(a->substr(0, 63), *a));
    EXPECT_FALSE(token_matches(*a + "0", *a));
    EXPECT_FALSE(token_matches("", ""));  // an empty expectation never matches
}

// A request target is cut at the fragment, split at the question mark, and its query decoded pair
// by pair. The window label is then taken from the chat parameter, with "main" standing for a
// missing or empty one.
TEST(Target, SplitsPathAndDecodesQuery) {
    EXPECT_EQ(target_path("/ipc?token=a"), "/ipc");
    EXPECT_EQ(target_path("/index.html#x"), "/index.html");
    EXPECT_EQ(target_path("/"), "/");
    EXPECT_EQ(query_param("/ipc?token=abc&chat=7", "token"), "abc");
    EXPECT_EQ(query_param("/ipc?chat=7&token=abc", "token"), "abc");
    // Names are decoded before they are compared, so "tok%65n" is "token" (%65 is the letter e).
    // In the value both "%20" and "+" become a space.
    EXPECT_EQ(query_param("/ipc?x=1&tok%65n=a%20b+c", "token"), "a b c");
    // A parameter without a value is present and empty, which differs from an absent one, reported
    // as nullopt.
    EXPECT_EQ(query_param("/ipc?token", "token"), "");
    // Names are compared whole; "tokens" only begins like "token".
    EXPECT_EQ(query_param("/ipc?tokens=1", "token"), std::nullopt);
    EXPECT_EQ(query_param("/ipc", "token"), std::nullopt);
    // The fragment is not part of the query, so the second token is not considered.
    EXPECT_EQ(query_param("/?token=a#token=b", "token"), "a");
    // Broken escapes stay as they were written: "%zz" has no hex digits and "%4" ends too early.
    EXPECT_EQ(query_param("/?token=%zz%4", "token"), "%zz%4");
    EXPECT_EQ(connection_label("/ipc?token=a"), "main");
    EXPECT_EQ(connection_label("/ipc?token=a&chat="), "main");
    EXPECT_EQ(connection_label("/ipc?token=a&chat=42"), "chat-42");
}

// The Host header must name a loopback host together with the port the bridge listens on, here
// 4000. The Origin, when there is one, must then match that Host, so the two checks build on each
// other.
TEST(HostAndOrigin, OnlyOurOwnLoopbackOrigin) {
    struct Case {
        std::string host;
        bool ok;
    };
    const std::vector<Case> hosts = {
        {"127.0.0.1:4000", true},   {"localhost:4000", true},  {"LOCALHOST:4000", true}, {"127.0.0.2:4000", true},
        {"[::1]:4000", true},       {"127.0.0.1:4001", false}, {"127.0.0.1", false},     {"evil.example:4000", false},
        {"10.0.0.1:4000", false},   {"", false},               {"[::2]:4000", false},    {"localhost.evil:4000", false},
        {"127.0.0.1:4000x", false}, {"[::1]4000", false},
    };
    for (const auto& c : hosts) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(host_allowed(c.host, 4000), c.ok);
    }
    // A Host without a port means the HTTP default, 80. The same text is refused in the table
    // above because the port there is 4000.
    EXPECT_TRUE(host_allowed("127.0.0.1", 80));

    // An absent Origin is accepted, as programs other than browsers send none. An Origin that is
    // present but empty is refused, as the last check shows.
    EXPECT_TRUE(origin_allowed(std::nullopt, "127.0.0.1:4000"));
    EXPECT_TRUE(origin_allowed("http://127.0.0.1:4000", "127.0.0.1:4000"));
    EXPECT_TRUE(origin_allowed("HTTP://LOCALHOST:4000", "localhost:4000"));
    // Both names are loopback, yet the Origin has to match the Host of the same request and not
    // just any local name.
    EXPECT_FALSE(origin_allowed("http://localhost:4000", "127.0.0.1:4000"));
    EXPECT_FALSE(origin_allowed("http://127.0.0.1:4001", "127.0.0.1:4000"));
    EXPECT_FALSE(origin_allowed("https://127.0.0.1:4000", "127.0.0.1:4000"));
    EXPECT_FALSE(origin_allowed("null", "127.0.0.1:4000"));
    EXPECT_FALSE(origin_allowed("http://evil.example", "127.0.0.1:4000"));
    EXPECT_FALSE(origin_allowed("", "127.0.0.1:4000"));
}

// A request needs an integer id, a non-empty string cmd and, if given, an object as args. The
// checks go from the whole frame inwards, and the error tells which one failed.
TEST(TextFrame, ParsesRequestsAndNamesWhatIsWrong) {
    auto ok = parse_text_frame(R"({"id":3,"cmd":"get_settings","args":{"a":[1,2]}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, 3);
    EXPECT_EQ(ok->cmd, "get_settings");
    EXPECT_EQ(ok->args, (Json{{"a", {1, 2}}}));
    EXPECT_FALSE(ok->bytes);
    EXPECT_TRUE(ok->duplicate_keys.empty());

    // Repeated keys inside the arguments are noted relative to them, for the argument reader.
    auto repeated = parse_text_frame(R"({"id":3,"cmd":"x","args":{"s":{"k":1,"k":2},"n":1,"n":2}})");
    ASSERT_TRUE(repeated);
    // The paths leave out the leading "/args". They come in the order in which the repeats are
    // met: the second "k" inside "s" is read before the second "n". The last value wins in the
    // arguments themselves, so k and n are both 2.
    EXPECT_EQ(repeated->duplicate_keys, (std::vector<std::string>{"/s/k", "/n"}));
    EXPECT_EQ(repeated->args, (Json{{"s", {{"k", 2}}}, {"n", 2}}));

    // Missing and null arguments both turn into an empty object, so code behind the parser need
    // not tell them apart.
    for (const char* text : {R"({"id":4,"cmd":"x"})", R"({"id":4,"cmd":"x","args":null})"}) {
        auto no_args = parse_text_frame(text);
        ASSERT_TRUE(no_args) << text;
        EXPECT_EQ(no_args->args, Json::object());
    }

    struct Case {
        std::string text;
        // The id that the error reply will carry, or null when the frame gave no usable one.
        Json id;
        std::string_view error;
    };
    // Once the id is read, later errors keep it: a frame with id 6 and a numeric cmd reports 6. A
    // repeated top-level key gives null even when the repeated key is "args" and the id stands
    // there once. The last row nests kMaxJsonDepth arrays inside the frame object and its args
    // object, so it is two levels over that number, although each array alone is harmless.
    const std::vector<Case> cases = {
        {"not json", nullptr, kErrNotJson},
        {"", nullptr, kErrNotJson},
        {R"({"id":1,"cmd":"x"} trailing)", nullptr, kErrNotJson},
        {"[1,2]", nullptr, kErrNotObject},
        {"42", nullptr, kErrNotObject},
        {R"({"cmd":"echo"})", nullptr, kErrNoId},
        {R"({"id":"5","cmd":"echo"})", nullptr, kErrNoId},
        {R"({"id":1.5,"cmd":"echo"})", nullptr, kErrNoId},
        {R"({"id":5})", 5, kErrUnknownFrame},
        {R"({"id":5,"event":"x"})", 5, kErrUnknownFrame},
        {R"({"id":6,"cmd":7})", 6, kErrBadCmd},
        {R"({"id":6,"cmd":""})", 6, kErrBadCmd},
        {R"({"id":7,"cmd":"echo","args":[1]})", 7, kErrBadArgs},
        {R"({"id":7,"cmd":"echo","args":"x"})", 7, kErrBadArgs},
        {R"({"id":8,"id":9,"cmd":"x"})", nullptr, kErrRepeatedKey},
        {R"({"id":8,"cmd":"x","args":{},"args":{"a":1}})", nullptr, kErrRepeatedKey},
        {std::string(100000, '[') + std::string(100000, ']'), nullptr, kErrTooDeep},
        {R"({"id":8,"cmd":"x","args":{"a":)" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}}",
         nullptr, kErrTooDeep},
    };
    for (const auto& c : cases) {
        // The trace is cut because the deepest row is 200,000 characters long.
        SCOPED_TRACE(c.text.substr(0, 60));
        auto parsed = parse_text_frame(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().id, c.id);
        EXPECT_EQ(parsed.error().error, c.error);
    }

    // Brackets inside strings are text, not nesting.
    auto quoted = parse_text_frame(R"({"id":9,"cmd":"x","args":{"t":")" + std::string(1000, '[') + R"("}})");
    ASSERT_TRUE(quoted);
    // An escaped quote does not end the string. A depth count that stopped there would take the
    // brackets for nesting and the real closing quote for a new string.
    auto escaped = parse_text_frame(R"({"id":9,"cmd":"x","args":{"t":"\"[[["}})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->args["t"], "\"[[[");
}

// Builds a bytes frame: the header's length in four bytes, highest first, then the JSON header,
// then the raw body. A 24-byte header gives the prefix 00 00 00 18. The length covers the header
// only; the body runs to the end of the frame.
std::string bytes_frame(const std::string& header, const std::string& body) {
    std::string out;
    auto n = static_cast<std::uint32_t>(header.size());
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    return out + header + body;
}

// Without a bytes_key in the header the body itself becomes the arguments, as one binary value,
// and the bytes flag is set.
TEST(BytesFrame, CarriesRawBytesAfterAHeader) {
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end.
    const std::string body("\x00\x01\xff\n abc", 8);
    auto parsed = parse_bytes_frame(bytes_frame(R"({"id":11,"cmd":"upload"})", body));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, 11);
    EXPECT_EQ(parsed->cmd, "upload");
    EXPECT_TRUE(parsed->bytes);
    ASSERT_TRUE(parsed->args.is_binary());
    EXPECT_EQ(std::string(parsed->args.get_binary().begin(), parsed->args.get_binary().end()), body);

    // An empty body is valid and arrives as a binary value of size zero, not as missing arguments.
    auto empty_body = parse_bytes_frame(bytes_frame(R"({"id":12,"cmd":"upload"})", ""));
    ASSERT_TRUE(empty_body);
    EXPECT_TRUE(empty_body->args.get_binary().empty());

    struct Case {
        std::string data;
        Json id;
        std::string_view error;
    };
    const std::string good_header = R"({"id":13,"cmd":"upload"})";
    std::string long_length = bytes_frame(good_header, "xy");
    // Byte 3 is the lowest byte of the length. The header has 24 bytes, so the frame now claims 34
    // while only 26 follow the prefix.
    long_length[3] = static_cast<char>(long_length[3] + 10);
    // A frame too short for its prefix, a zero header length and a header that is not JSON all
    // give the same error with no id. Once the header parses, the rules of text frames apply: id
    // 14 without a cmd is an unknown frame and keeps its id.
    const std::vector<Case> cases = {
        {"", nullptr, kErrBadBytesFrame},
        {std::string("\x00\x00\x00", 3), nullptr, kErrBadBytesFrame},
        {bytes_frame("", "abc"), nullptr, kErrBadBytesFrame},
        {long_length, nullptr, kErrBadBytesFrame},
        {bytes_frame("{nope", "abc"), nullptr, kErrBadBytesFrame},
        {bytes_frame(R"({"id":14})", "abc"), 14, kErrUnknownFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.size());
        auto bad = parse_bytes_frame(c.data);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().id, c.id);
        EXPECT_EQ(bad.error().error, c.error);
    }
}

// With a bytes_key the body is placed in the argument object under that name, beside the arguments
// from the header. The bytes flag then stays false, so a handler sees an ordinary call with one
// binary member.
TEST(BytesFrame, AHeaderNamingAKeyMakesTheBytesThatArgument) {
    const std::string body("\x00\x07\xff", 3);
    auto parsed = parse_bytes_frame(bytes_frame(
        R"({"id":21,"cmd":"server_upload_org_file","args":{"orgId":"o1","fileName":"a.bin"},"bytes_key":"data"})",
        body));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, 21);
    EXPECT_EQ(parsed->cmd, "server_upload_org_file");
    EXPECT_FALSE(parsed->bytes) << "the call is an argument object, not a bytes payload";
    ASSERT_TRUE(parsed->args.is_object());
    EXPECT_EQ(parsed->args["orgId"], "o1");
    EXPECT_EQ(parsed->args["fileName"], "a.bin");
    ASSERT_TRUE(parsed->args["data"].is_binary());
    EXPECT_EQ(std::string(parsed->args["data"].get_binary().begin(), parsed->args["data"].get_binary().end()), body);

    // A header without args still works: the object is created to hold the one binary member.
    auto no_args = parse_bytes_frame(bytes_frame(R"({"id":22,"cmd":"c","bytes_key":"data"})", "x"));
    ASSERT_TRUE(no_args);
    EXPECT_EQ(no_args->args.size(), 1u);
    EXPECT_TRUE(no_args->args["data"].is_binary());

    // The key must name a new argument: bytes never silently replace a value the header gave.
    for (const std::string header : {R"({"id":23,"cmd":"c","args":{"data":[1]},"bytes_key":"data"})",
                                     R"({"id":23,"cmd":"c","bytes_key":""})", R"({"id":23,"cmd":"c","bytes_key":5})",
                                     R"({"id":23,"cmd":"c","args":[],"bytes_key":"data"})"}) {
        SCOPED_TRACE(header);
        auto bad = parse_bytes_frame(bytes_frame(header, "x"));
        ASSERT_FALSE(bad);
        // The id was readable, so the refusal can still be matched to its request. The four
        // headers fail because the name is taken, empty, not a string, or has no object to go
        // into.
        EXPECT_EQ(bad.error().id, 23);
    }
}

// Replies and events are compared as exact text, because the order of members and the escaping are
// part of what is checked. A JsonText value is already serialised and is put into the frame as it
// stands.
TEST(OutgoingFrames, HaveTheDocumentedShape) {
    EXPECT_EQ(reply_frame(3, JsonText{R"({"b":1,"a":2})"}), R"({"id":3,"ok":true,"value":{"b":1,"a":2}})")
        << "a record's field order survives";
    EXPECT_EQ(reply_frame(3, JsonText{"null"}), R"({"id":3,"ok":true,"value":null})");
    // Empty text would leave nothing after "value": and break the JSON, so it is written as null.
    EXPECT_EQ(reply_frame(3, JsonText{}), R"({"id":3,"ok":true,"value":null})");
    EXPECT_EQ(reply_frame(4, fail("нет \"доступа\"")), R"({"id":4,"ok":false,"error":"нет \"доступа\""})");
    // A null id is what an error reply carries when the request's own id could not be read.
    EXPECT_EQ(error_frame({nullptr, "bad"}), R"({"id":null,"ok":false,"error":"bad"})");
    EXPECT_EQ(event_frame("new_message", Json{{"chat_id", 7}}), R"({"event":"new_message","payload":{"chat_id":7}})");
    // Invalid UTF-8 in an error text must not throw on its way out.
    auto replaced = Json::parse(reply_frame(5, fail(std::string("a\xff", 2))));
    // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, whose encoding is the three
    // bytes EF BF BD.
    EXPECT_EQ(replaced["error"], "a\xEF\xBF\xBD");
}

// The page interface must run before any script of the page, because page code may call it at
// once. The upper-case HEAD in the input shows that the tag is found whatever its case.
TEST(PageInjection, OurScriptComesBeforeEveryOtherScriptAndThePageIsOtherwiseUnchanged) {
    const std::string html =
        "<!doctype html><html><HEAD><meta charset=\"UTF-8\"><script>boot()</script>"
        "<script type=\"module\" src=\"/assets/a.js\"></script></HEAD><body><scripts>x</scripts></body></html>";
    const std::string tag = "<script src=\"/__tarnik/page_interface.js?token=ab12\"></script>";
    const std::string out = inject_page_interface(html, page_interface_src("ab12"));
    // Inserted right after <head>, nothing else touched: the boot script's hash still holds.
    std::string expected = html;
    // The opening tag is six characters long, so the expected text has the script directly behind
    // it.
    expected.insert(expected.find("<HEAD>") + 6, tag);
    EXPECT_EQ(out, expected);

    // Without a head, still before everything else that could run.
    EXPECT_EQ(inject_page_interface("<p>x</p><script>a()</script>", "/s.js"),
              "<script src=\"/s.js\"></script><p>x</p><script>a()</script>");
    // A script ahead of <head> does not get to run first.
    const std::string early = inject_page_interface("<script>e()</script><html><head></head></html>", "/s.js");
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // starts-with check.
    EXPECT_EQ(early.rfind("<script src=\"/s.js\"></script><script>e()</script>", 0), 0u) << early;

    // The page interface of the built-in page lands before its module script.
    auto index = default_asset_lookup()("/index.html");
    ASSERT_TRUE(index);
    const std::string page = inject_page_interface(index->body, page_interface_src("t"));
    // A missing interface path would give npos, the largest position, so this check also proves
    // that the script was inserted.
    EXPECT_LT(page.find(std::string(kPageInterfacePath)), page.find("/assets/default_page.js"));
    EXPECT_NE(page.find("Тарник — ЗАЩИЩЕННЫЙ МЕССЕНДЖЕР"), std::string::npos);
}

TEST(PageInjection, TheBridgeAddsOnlyItsSocketToThePolicy) {
    EXPECT_EQ(page_interface_src("0f"), "/__tarnik/page_interface.js?token=0f");
    EXPECT_EQ(ipc_connect_source("127.0.0.1:4000"), "ws://127.0.0.1:4000");
    // The brackets of an IPv6 host must survive, or the source would not match the socket's
    // address.
    EXPECT_EQ(ipc_connect_source("[::1]:4000"), "ws://[::1]:4000");
}

// A report has no id because nothing is sent back for it. Every refused text here contains the
// word page_error, so finding the word is not enough: it must be a key of the outermost object,
// with no id beside it.
TEST(PageReports, OnlyAnIdlessReportFrameIsOne) {
    auto report = parse_page_report(R"({"page_error":{"message":"boom","source":"/a.js","line":3}})");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["page_error"]["message"], "boom");
    for (const char* other : {
             R"({"id":1,"cmd":"x","args":{"page_error":{}}})",  // a command mentioning the key
             R"({"id":1,"page_error":{"message":"m"}})",         // an id makes it a request
             R"({"page_error")",                                 // not JSON
             R"(["page_error"])",                                // not an object
             R"({"cmd":"page_error"})",                          // the key is a value here
         }) {
        EXPECT_FALSE(parse_page_report(other)) << other;
    }
    EXPECT_FALSE(parse_page_report(std::string(200, '[') + "\"page_error\"")) << "too deep for the parser";
}

TEST(PageInterface, EmbedsTheScriptFileUnchanged) {
    const char* source = std::getenv("TARNIK_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run through ctest";
    // Binary mode keeps the line ends as they are on disk, since the comparison is byte for byte.
    std::ifstream in(std::string(source) + "/src/platform/shell/page_interface.js", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(page_interface_script(), file.str());
    // Inside an HTML script element this text would end the element early, whatever JavaScript
    // string or comment it stood in.
    EXPECT_EQ(page_interface_script().find("</script"), std::string_view::npos);
}

TEST(ShellOps, KnownOperationsParseOthersAreRefused) {
    EXPECT_EQ(parse_shell_op("shell:window.minimize"), ShellOp::window_minimize);
    EXPECT_EQ(parse_shell_op("shell:window.toggle_maximize"), ShellOp::window_toggle_maximize);
    EXPECT_EQ(parse_shell_op("shell:window.close"), ShellOp::window_close);
    EXPECT_EQ(parse_shell_op("shell:window.start_dragging"), ShellOp::window_start_dragging);
    EXPECT_EQ(parse_shell_op("shell:app.version"), ShellOp::app_version);
    for (const char* refused : {"shell:window.show", "shell:window.set_focus", "shell:process.spawn", "shell:"}) {
        auto op = parse_shell_op(refused);
        ASSERT_FALSE(op) << refused;
        // Skipping six characters drops the "shell:" prefix. For "shell:" alone the name is empty
        // and the text has two spaces in a row.
        EXPECT_EQ(op.error(), std::string("Command ") + (refused + 6) + " not allowed by ACL");
    }
    EXPECT_TRUE(is_shell_op("shell:x"));
    EXPECT_FALSE(is_shell_op("get_settings"));
    EXPECT_FALSE(is_shell_op("shel"));
}

// The lookup compares whole paths and does no normalising, so neither case, a missing slash nor a
// ".." segment leads to an asset. Even "/" finds nothing here; turning it into the index page is
// left to the code that serves requests.
TEST(DefaultPage, ServesExactPathsOnly) {
    auto lookup = default_asset_lookup();
    auto index = lookup("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime, "text/html; charset=utf-8");
    auto script = lookup("/assets/default_page.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->mime, "text/javascript; charset=utf-8");
    EXPECT_NE(script->body.find("get_settings"), std::string::npos);
    auto style = lookup("/assets/default_page.css");
    ASSERT_TRUE(style);
    EXPECT_EQ(style->mime, "text/css; charset=utf-8");
    // The one page policy admits no inline style or script: the page has none.
    EXPECT_EQ(index->body.find("<style"), std::string::npos);
    // Only the bare tag counts as inline here; a script loaded through a src attribute may stay.
    EXPECT_EQ(index->body.find("<script>"), std::string::npos);
    EXPECT_EQ(default_page_policy()("/index.html", ""), content_security_policy(AssetTable{}, "/index.html"));
    for (const char* missing : {"/", "index.html", "/INDEX.HTML", "/assets/../index.html", "/index.html/", ""}) {
        EXPECT_FALSE(lookup(missing)) << missing;
    }
}

// How both shells judge a shell operation's name, for a page of each kind of window.
TEST(ShellOps, PolicyRefusalsAndOperationsNoShellHereCarriesOut) {
    // A row with an op expects the name to be accepted; otherwise error holds the exact refusal
    // text.
    struct Case {
        std::string command;
        const char* window;
        std::optional<ShellOp> op;
        std::string error;
    };
    // There are three outcomes: an operation that parses, one the policy grants but this shell
    // does not carry out, and one the policy does not grant. An unknown name is cut to 128
    // characters in the refusal, so a 300-character name cannot blow up the answer.
    const Case cases[] = {
        {"shell:window.is_maximized", "main", ShellOp::window_is_maximized, ""},
        {"shell:updater.check", "chat-7", ShellOp::updater_check, ""},
        {"shell:process.exit", "main", ShellOp::process_exit, ""},
        {"shell:notification.show", "main", std::nullopt, "Command notification.show is not available in this shell"},
        {"shell:path.join", "chat-7", std::nullopt, "Command path.join is not available in this shell"},
        {"shell:window.set_title", "main", std::nullopt, "Command window.set_title not allowed by ACL"},
        {"shell:" + std::string(300, 'x'), "main", std::nullopt, "Command " + std::string(128, 'x') + " not allowed by ACL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto op = parse_shell_op(c.command, c.window);
        if (c.op) {
            ASSERT_TRUE(op) << op.error();
            EXPECT_EQ(*op, *c.op);
        } else {
            ASSERT_FALSE(op);
            EXPECT_EQ(op.error(), c.error);
        }
    }
    EXPECT_EQ(not_available_text("menu.new"), "Command menu.new is not available in this shell");

    // The program ends with the page's code once the answer is out.
    const std::pair<Json, int> exits[] = {{Json{{"code", 4}}, 4}, {Json::object(), 0}, {Json{{"code", "4"}}, 0}};
    // Only a numeric code is taken over. A missing code and the string "4" both end with 0.
    for (const auto& [args, code] : exits) {
        auto answer = answer_headless(ShellOp::process_exit, args);
        ASSERT_TRUE(answer.value);
        EXPECT_TRUE(answer.value->is_null());
        EXPECT_EQ(answer.exit_code, std::optional<int>(code)) << args.dump();
    }
    // An empty exit code means that the program goes on, which is not the same as ending with 0.
    EXPECT_FALSE(answer_headless(ShellOp::app_name, Json::object()).exit_code);
}

}  // namespace
}  // namespace tarnik::bridge
