/*
 * Checks the steps that turn a fetched page into a preview: judging the content type and charset,
 * decoding the bytes to UTF-8, cutting the text, finding meta tags and the title, and building the
 * JSON result. The steps are called directly on literal input, without a network. Many cases pin
 * down how literal the tag matching is, so a more tolerant parser would fail here.
 */
#include "preview/page_meta.h"

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace tarnik::preview {
namespace {

// The attribute and its value select the tag, and expected is its content. No value means that
// nothing usable was found.
struct MetaCase {
    const char* page;
    const char* attribute;
    const char* value;
    std::optional<std::string> expected;
};

TEST(PageMeta, ExtractMetaContent) {
    // Matching works on the text as it stands. Letter case is ignored, but a second blank after
    // meta, single quotes or blanks around the equals sign make a tag invisible. Content is
    // trimmed, content that is empty after trimming counts as absent, and entities such as &amp;
    // are left undecoded.
    const MetaCase cases[] = {
        {R"(<meta property="og:title" content="Hello">)", "property", "og:title", "Hello"},
        {R"(<META PROPERTY="OG:TITLE" CONTENT="Hello World">)", "property", "og:title", "Hello World"},
        {R"(<meta property="og:title" content="  padded	">)", "property", "og:title", "padded"},
        {R"(<meta property="og:title" content="   ">)", "property", "og:title", std::nullopt},
        {R"(<meta property="og:title" content="">)", "property", "og:title", std::nullopt},
        // A content attribute before the matched one is not seen; a later tag's is taken.
        {R"(<meta property="og:title"><meta name="x" content="later">)", "property", "og:title", "later"},
        {R"(<meta content="early" property="og:title">)", "property", "og:title", std::nullopt},
        {R"(<meta property="og:title" content="unclosed)", "property", "og:title", std::nullopt},
        {R"(<meta  property="og:title" content="two blanks">)", "property", "og:title", std::nullopt},
        {R"(<meta property='og:title' content='single'>)", "property", "og:title", std::nullopt},
        {R"(<meta property="og:title" content="a &amp; b">)", "property", "og:title", "a &amp; b"},
        {R"(<meta name="description" content="Описание">)", "name", "description", "Описание"},
        {R"(<meta property="og:title" content = "spaced">)", "property", "og:title", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_meta_content(c.page, c.attribute, c.value), c.expected) << c.page;
    }
}

TEST(PageMeta, TitleElement) {
    EXPECT_EQ(extract_title("<html><title>  Example  </title>"), "Example");
    EXPECT_EQ(extract_title("<TITLE>Upper</title>"), "Upper");
    // An empty title is a value, unlike a missing or unclosed one. preview_result depends on this
    // difference, as the next test shows.
    EXPECT_EQ(extract_title("<title></title>"), "");
    EXPECT_EQ(extract_title("<title>open only"), std::nullopt);
    // The closing tag is matched in lower case only.
    EXPECT_EQ(extract_title("<title>x</TITLE>"), std::nullopt);
    EXPECT_EQ(extract_title("no title"), std::nullopt);
}

TEST(PageMeta, FieldPrecedenceAndResult) {
    const std::string page = R"(<title>Element</title>
        <meta name="twitter:title" content="Twitter">
        <meta property="og:title" content="Open Graph">
        <meta name="twitter:description" content="TD">
        <meta name="description" content="Plain">
        <meta name="twitter:image" content="/t.png">
        <meta property="og:site_name" content="Site">)";
    auto p = read_page_preview(page);
    // The order in the page does not decide: og:title wins although twitter:title comes first, and
    // the plain description wins over the earlier twitter:description. The image comes from
    // twitter:image because the page has no og:image.
    EXPECT_EQ(p.title, "Open Graph");
    EXPECT_EQ(p.description, "Plain");
    EXPECT_EQ(p.image, "/t.png");
    EXPECT_EQ(p.site_name, "Site");
    auto result = preview_result("https://example.org/a?b#c", p);
    ASSERT_TRUE(result);
    // nlohmann::json keeps object keys sorted, hence the alphabetical order in the text.
    EXPECT_EQ(result->dump(),
              R"({"description":"Plain","image":"/t.png","site_name":"Site","title":"Open Graph","url":"https://example.org/a?b#c"})");

    // An image alone does not make a preview, while a description alone does, with the title given
    // as null.
    auto none = preview_result("u", read_page_preview(R"(<meta property="og:image" content="x.png">)"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoPreviewData);

    auto only_description = preview_result("u", read_page_preview(R"(<meta name="description" content="D">)"));
    ASSERT_TRUE(only_description);
    EXPECT_TRUE((*only_description)["title"].is_null());
    // An empty title element counts as a title.
    EXPECT_TRUE(preview_result("u", read_page_preview("<title></title>")));
}

TEST(PageMeta, ContentTypeAndCharset) {
    EXPECT_TRUE(is_html_content_type("text/html; charset=utf-8"));
    EXPECT_TRUE(is_html_content_type("application/xhtml+xml, text/html"));
    // The type is compared in its exact case, whereas declared_charset below lowers its result and
    // strips the quotes.
    EXPECT_FALSE(is_html_content_type("TEXT/HTML"));
    EXPECT_FALSE(is_html_content_type("application/json"));
    // One control or non-ASCII byte makes the whole header value read as empty, not just the part
    // after it.
    EXPECT_EQ(content_type_text("text/html\x01"), "");
    EXPECT_EQ(content_type_text("text/html; charset=\xC3\xA9"), "");
    EXPECT_EQ(declared_charset("text/html; charset=Windows-1251"), "windows-1251");
    EXPECT_EQ(declared_charset("text/html;charset=\"KOI8-R\""), "koi8-r");
    EXPECT_EQ(declared_charset("text/html"), "");
}

TEST(PageMeta, DecodingAndCut) {
    // "Привет" in windows-1251 and KOI8-R.
    EXPECT_EQ(decode_to_utf8("\xCF\xF0\xE8\xE2\xE5\xF2", "windows-1251"), "Привет");
    EXPECT_EQ(decode_to_utf8("\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r"), "Привет");
    EXPECT_EQ(decode_to_utf8("caf\xE9", "iso-8859-1"), "café");
    // Invalid UTF-8 becomes replacement characters; an unknown label reads as UTF-8.
    EXPECT_EQ(decode_to_utf8("a\xFF" "b", ""), "a\xEF\xBF\xBD" "b");
    // C3 opens a two-byte sequence that the input does not finish, so it becomes one replacement
    // character. In the next case, 98 has no character assigned in windows-1251.
    EXPECT_EQ(decode_to_utf8("a\xC3", "no-such-charset"), "a\xEF\xBF\xBD");
    EXPECT_EQ(decode_to_utf8("ok\x98", "windows-1251"), "ok\xEF\xBF\xBD");
    // Code points iconv decodes although Unicode has none come out as valid UTF-8 all the same.
    const std::pair<std::string, std::string> wide[] = {
        {std::string("\0\0\0a\x7F\xFF\xFF\xFF", 8), "ucs-4"},
        {std::string("\0\0\0a\0\x11\0\0", 8), "ucs-4"},
        {"a\xF4\x90\x80\x80", "utf8//ignore"},
    };
    // The first two strings carry an explicit length because they contain zero bytes. Their second
    // units, 7FFFFFFF and 00110000, lie above the last code point 10FFFF, and F4 90 80 80 would
    // likewise encode 110000. The leading letter must survive while the rest turns into a
    // replacement character.
    for (const auto& [body, charset] : wide) {
        const std::string text = decode_to_utf8(body, charset);
        EXPECT_TRUE(valid_utf8(text)) << charset;
        EXPECT_EQ(text.substr(0, 1), "a") << charset;
        EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos) << charset;
    }

    // The limit counts input bytes, not characters. The result can be longer than the limit: in
    // the last case below, 3 letters and a 3-byte replacement character make 6 bytes from a limit
    // of 4.
    EXPECT_EQ(cut_page_text("abcdef", 4), "abcd");
    EXPECT_EQ(cut_page_text("abc", 4), "abc");
    // "é" is two bytes: cut after its first byte, it becomes one replacement character.
    EXPECT_EQ(cut_page_text("abcé", 4), "abc\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarnik::preview
