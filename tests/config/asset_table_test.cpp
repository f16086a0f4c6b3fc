/*
 * Checks the table of packed interface files built into the program, from the stored bytes up to
 * the content security policy served with a page. Most tests take the shared built-in table, look
 * entries up by request path and unpack them with asset_bytes, then compare the text or the type
 * with what the interface needs. The policy test joins the hash of the entry page's inline script
 * with fixed directives, so a changed directive fails as a whole string.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "config/asset_table.h"

namespace tarnik {
namespace {

// Expected content type by extension. A file with an extension not listed here fails the test
// below, so a new kind of file needs a row.
const std::map<std::string, std::string> kTypes = {
    {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
    {".svg", "image/svg+xml"}, {".woff2", "font/woff2"}};

// Takes the text from the last dot on, so "/assets/a.b.js" gives ".js". A path without a dot makes
// substr throw.
std::string extension(std::string_view path) {
    auto dot = path.rfind('.');
    return std::string(path.substr(dot));
}

TEST(AssetTable, EveryFileDecompressesToItsSizeWithItsType) {
    const auto& table = builtin_assets();
    ASSERT_GE(table.files.size(), 4u);
    for (const auto& entry : table.files) {
        SCOPED_TRACE(std::string(entry.path));
        auto bytes = asset_bytes(entry);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(bytes->size(), entry.plain_size);
        auto type = kTypes.find(extension(entry.path));
        ASSERT_NE(type, kTypes.end());
        EXPECT_EQ(entry.content_type, type->second);
        // The comparison is by address: if two entries shared a path, lookup could return only one
        // of them and the other would fail here.
        EXPECT_EQ(table.find(entry.path), &entry);
    }
}

TEST(AssetTable, EntryPageReferencesOnlyFilesOfTheTable) {
    const auto& table = builtin_assets();
    auto html = asset_bytes(*table.find("/index.html"));
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(html->find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_NE(html->find("tarnik_theme"), std::string::npos);
    std::regex ref(R"((?:src|href)="(/assets/[^"]+)\")");
    int refs = 0;
    // Group 1 is the path without its quotes. The loop alone would pass on a page with no matches,
    // which is why the references are also counted.
    for (std::sregex_iterator it(html->begin(), html->end(), ref), end; it != end; ++it, ++refs) {
        EXPECT_NE(table.find((*it)[1].str()), nullptr) << (*it)[1].str();
    }
    EXPECT_EQ(refs, 3);  // favicon, main script, stylesheet
    // The boot script runs before the main script and the stylesheet.
    EXPECT_LT(html->find("tarnik_theme"), html->find("type=\"module\""));
    EXPECT_LT(html->find("type=\"module\""), html->find("rel=\"stylesheet\""));
}

TEST(AssetTable, StylesheetCarriesThemesSkinsContrastAndBundledFonts) {
    const auto& table = builtin_assets();
    // The entry stylesheet and those of the views loaded on demand, as one text.
    std::string css;
    for (const auto& e : table.files) {
        if (e.content_type == "text/css") css += *asset_bytes(e);
    }
    ASSERT_FALSE(css.empty());
    for (const char* needle : {"[data-theme=light]", ":root[data-theme-skin=classic]", ":root[data-theme-skin=matrix]",
                               ":root[data-theme-skin=amber]", ":root[data-theme-skin=purple]",
                               "[data-contrast=high]", "VT323", "Share Tech Mono", "prefers-reduced-motion",
                               "nudge-shake", "message-jump-pulse", "progress-indeterminate"}) {
        EXPECT_NE(css.find(needle), std::string::npos) << needle;
    }
    EXPECT_EQ(css.find("@import"), std::string::npos);  // nothing fetched from elsewhere
    // Wider than the check before it: an absolute http or https address fails wherever it stands,
    // for instance inside a url().
    EXPECT_EQ(css.find("http"), std::string::npos);
}

TEST(AssetTable, LookupTable) {
    const auto& table = builtin_assets();
    const auto* index = table.find("/index.html");
    ASSERT_NE(index, nullptr);
    // The query and the fragment are cut off, the leading slash is optional, and an empty path
    // means the entry page. Beyond that the match is exact: letter case counts, a trailing slash
    // is not dropped and ".." is not resolved.
    struct Case {
        const char* request;
        const AssetEntry* expected;
    } cases[] = {
        {"/index.html", index},       {"index.html", index},          {"index.html?chat=7", index},
        {"/index.html?chat=7", index}, {"/", index},                  {"", index},
        {"/index.html#top", index},   {"/missing.js", nullptr},       {"/assets/", nullptr},
        {"/../index.html", nullptr},  {"/INDEX.HTML", nullptr},       {"/index.html/", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(table.find(c.request), c.expected) << c.request;
}

TEST(AssetTable, ScriptHashesAndPolicy) {
    const auto& table = builtin_assets();
    std::size_t scripts = 0;
    // The comparison adds 0 or 1, which counts the script files; the table must hold one hash for
    // each.
    for (const auto& e : table.files) scripts += e.content_type == "text/javascript";
    ASSERT_EQ(table.script_hashes.size(), scripts);
    for (auto h : table.script_hashes) {
        // A SHA-256 digest is 32 bytes, or 44 characters in base64. With the 8 characters of the
        // prefix and the closing quote that makes 53.
        EXPECT_EQ(h.size(), 53u) << h;
        EXPECT_EQ(h.substr(0, 8), "'sha256-");
    }
    ASSERT_EQ(table.inline_script_hashes.size(), 1u);
    ASSERT_EQ(table.inline_script_hashes[0].hashes.size(), 1u);
    const std::string boot(table.inline_script_hashes[0].hashes[0]);
    // The whole policy, so that nothing is admitted by accident: what the desktop window
    // serves, and what the bridge serves with its IPC socket as the only addition.
    const std::string rest =
        "; style-src 'self'; font-src 'self'; img-src 'self' https: data: blob:; media-src 'self' data: blob:;"
        " connect-src 'self'";
    const std::string tail = "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    EXPECT_EQ(content_security_policy(table, "/index.html"),
              "default-src 'self'; script-src 'self' " + boot + rest + tail);
    EXPECT_EQ(content_security_policy(table, "/index.html", "ws://127.0.0.1:4000"),
              "default-src 'self'; script-src 'self' " + boot + rest + " ws://127.0.0.1:4000" + tail);
    // Another file of the table has no inline script to admit.
    EXPECT_EQ(content_security_policy(table, "/other.html"), "default-src 'self'; script-src 'self'" + rest + tail);
    // page_policy binds the table and returns a callable that takes the remaining two arguments;
    // both ways must give the same text.
    EXPECT_EQ(page_policy(table)("/index.html", "ws://[::1]:9"), content_security_policy(table, "/index.html", "ws://[::1]:9"));
}

TEST(AssetTable, CorruptDataIsAnError) {
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    // The entry claims 10 plain bytes for five stored ones that do not unpack. The failure has to
    // come back as an error value, not as an exception or a short text.
    AssetEntry e{"/x.js", "text/javascript", junk, sizeof junk, 10};
    auto r = asset_bytes(e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kAssetCorrupt);
}

}  // namespace
}  // namespace tarnik
