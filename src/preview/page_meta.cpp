/*
 * Turns a response header and raw body bytes into the fields of a preview card. The header text
 * yields the HTML check and the charset, the charset drives decoding, and the decoded text is cut
 * to a limit before tags are searched in it. The search is plain text matching, not HTML parsing,
 * so entities and nesting are not interpreted. Decoding ends in a UTF-8 repair, which matters
 * because the found pieces go into JSON strings. The functions share no state and can be called
 * independently.
 */
#include "preview/page_meta.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "common/utf8.h"

namespace tarnik::preview {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of `needle` in `hay` from `from` on, ASCII letters compared without case.
std::size_t find_ascii_nocase(std::string_view hay, std::string_view needle, std::size_t from = 0) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    // Written as a sum so that nothing underflows; a start beyond the end simply finds nothing.
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && ascii_lower(hay[i + k]) == ascii_lower(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Each byte that does not start a valid character becomes U+FFFD.
std::string sanitize_utf8(std::string_view s) { return utf8_replace_invalid(s, Utf8Repair::each_byte); }

// White space (Unicode's definition) removed at both ends; invalid bytes are never trimmed.
std::string trim(std::string_view s) { return std::string(trim_unicode_space(s)); }

// Labels that web pages use for what is in practice windows-1252.
std::string iconv_name(std::string_view charset) {
    static constexpr std::array<std::string_view, 9> kLatin1{
        "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1", "us-ascii", "ascii", "cp819", "ibm819"};
    for (auto l : kLatin1)
        if (charset == l) return "WINDOWS-1252";
    return std::string(charset);
}

// A missing charset counts as UTF-8, so such pages skip iconv and only get their invalid bytes
// repaired.
bool is_utf8_label(std::string_view charset) {
    return charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8";
}

}  // namespace

std::string content_type_text(std::string_view raw) {
    for (char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        // One byte outside this set discards the whole value, so the header then counts as neither
        // HTML nor naming a charset.
        if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return {};
    }
    return std::string(raw);
}

bool is_html_content_type(std::string_view content_type) {
    return content_type.find("text/html") != std::string_view::npos;
}

// Walks the parameters after the first semicolon and returns the first charset. For text/html;
// charset="UTF-8" the blank is skipped, the quotes are removed and the result is utf-8.
std::string declared_charset(std::string_view content_type) {
    auto semi = content_type.find(';');
    while (semi != std::string_view::npos) {
        auto param = content_type.substr(semi + 1);
        auto next = param.find(';');
        auto item = param.substr(0, next);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        // Must match at position 0, so a parameter that merely ends in charset= is passed over.
        if (find_ascii_nocase(item, "charset=") == 0) {
            auto value = item.substr(8);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            std::string out;
            for (char c : value) out += ascii_lower(c);
            return out;
        }
        // next counts from the start of param, which is semi + 1. In a;b;c the first semicolon is
        // at 1 and next is 1, which gives 3, the second one.
        semi = next == std::string_view::npos ? next : semi + 1 + next;
    }
    return {};
}

std::string decode_to_utf8(std::string_view body, std::string_view charset) {
    if (is_utf8_label(charset)) return sanitize_utf8(body);
    iconv_t cd = iconv_open("UTF-8", iconv_name(charset).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return sanitize_utf8(body);  // unknown label: UTF-8
    std::string out;
    std::array<char, 4096> chunk;
    auto* in = const_cast<char*>(body.data());
    std::size_t in_left = body.size();
    // Each round converts as much as fits into the chunk; iconv itself advances in and in_left.
    while (in_left > 0) {
        char* dst = chunk.data();
        std::size_t dst_left = chunk.size();
        const std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(chunk.data(), chunk.size() - dst_left);
        if (r != static_cast<std::size_t>(-1)) continue;
        // The chunk was full, not the input bad: what was converted is already appended, and the
        // next round goes on from the same place.
        if (errno == E2BIG) continue;
        // An undecodable byte or a sequence cut at the end: one replacement character, go on.
        out.append(kReplacement);
        // Skipping exactly one byte guarantees progress and lets decoding pick up again at the
        // next byte.
        ++in;
        --in_left;
        // Puts the converter back into its initial state, so a broken sequence does not affect the
        // bytes after it.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = chunk.data();
    std::size_t dst_left = chunk.size();
    // With no input, this call writes out whatever the converter still holds back at the end.
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(chunk.data(), chunk.size() - dst_left);
    iconv_close(cd);
    // iconv's UTF-8 is wider than Unicode: from UCS-4, or from UTF-8 spelled in a way we pass
    // to it, it writes code points past U+10FFFF (and 5- and 6-byte forms) as they come.
    return sanitize_utf8(out);
}

std::string cut_page_text(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Back to the start of the character that straddles the limit.
    const std::size_t keep = utf8_boundary_before(text, limit);
    const bool cut = keep < limit;
    text.resize(keep);
    // The mark is three bytes long, so the result can exceed the limit by up to two: with limit 10
    // and a character starting at byte 9, nine bytes are kept and twelve returned.
    if (cut) text.append(kReplacement);
    return text;
}

std::optional<std::string> extract_meta_content(std::string_view page, std::string_view attribute,
                                                std::string_view value) {
    std::string pattern = "meta ";
    // Builds text such as meta property="og:title", so the attribute has to follow meta after a
    // single space and use double quotes.
    pattern.append(attribute).append("=\"").append(value).append("\"");
    const auto at = find_ascii_nocase(page, pattern);
    if (at == std::string_view::npos) return std::nullopt;
    const auto content = find_ascii_nocase(page, "content=\"", at);
    if (content == std::string_view::npos) return std::nullopt;
    // Nine is the length of content=" including the opening quote; the value then runs to the next
    // double quote.
    const auto start = content + 9;
    const auto end = page.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    auto text = trim(page.substr(start, end - start));
    // A blank value counts as absent, which lets read_page_preview go on to its next candidate.
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> extract_title(std::string_view page) {
    const auto open = find_ascii_nocase(page, "<title>");
    if (open == std::string_view::npos) return std::nullopt;
    const auto start = open + 7;
    const auto close = page.find("</title>", start);
    if (close == std::string_view::npos) return std::nullopt;
    return trim(page.substr(start, close - start));
}

// Fills each field from the first candidate that has a value; the order of the pairs is the order
// of preference, with Open Graph names first.
PagePreview read_page_preview(std::string_view page) {
    auto first = [&](std::initializer_list<std::pair<std::string_view, std::string_view>> tries) {
        for (const auto& [attribute, value] : tries)
            if (auto v = extract_meta_content(page, attribute, value)) return v;
        return std::optional<std::string>{};
    };
    PagePreview p;
    p.title = first({{"property", "og:title"}, {"name", "twitter:title"}});
    // The title element is only a fallback. It may yield an empty string, which still counts as a
    // title, so preview_result then succeeds.
    if (!p.title) p.title = extract_title(page);
    p.description = first({{"property", "og:description"}, {"name", "description"}, {"name", "twitter:description"}});
    p.image = first({{"property", "og:image"}, {"name", "twitter:image"}});
    p.site_name = first({{"property", "og:site_name"}});
    return p;
}

Result<nlohmann::json> preview_result(const std::string& url, const PagePreview& preview) {
    // An image or a site name alone is not enough for a card.
    if (!preview.title && !preview.description) return fail(kNoPreviewData);
    // Missing fields become null instead of being left out, so the object has the same five keys
    // every time.
    auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
    nlohmann::json out = nlohmann::json::object();
    out["description"] = opt(preview.description);
    out["image"] = opt(preview.image);
    out["site_name"] = opt(preview.site_name);
    out["title"] = opt(preview.title);
    out["url"] = url;
    return out;
}

}  // namespace tarnik::preview
