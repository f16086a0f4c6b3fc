#pragma once
// Reading a preview card out of a fetched page: the content type check, decoding the body to
// UTF-8 text, and the meta tags and title element that give title, description, picture and
// site name. No network here; see link_preview.h for the fetch.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tarnik::preview {

inline constexpr const char* kNotHtml = "not html";
inline constexpr const char* kNoPreviewData = "no preview data";

// How much decoded page text is searched.
inline constexpr std::size_t kPageTextLimit = 131072;
// How many body bytes are read at most: enough for kPageTextLimit bytes of text in any
// encoding we decode (two-byte encodings included).
inline constexpr std::size_t kBodyByteLimit = 2 * kPageTextLimit;

// The header value as text; empty when absent or when it holds anything but visible ASCII,
// blanks and tabs.
std::string content_type_text(std::string_view raw_header_value);
// The value contains "text/html" (exact, lower case, anywhere).
bool is_html_content_type(std::string_view content_type);
// The charset parameter's value, lower-cased, quotes removed; empty when none.
std::string declared_charset(std::string_view content_type);

// Decodes `body` from `charset` (UTF-8 when empty or unknown) to UTF-8; undecodable bytes
// become U+FFFD.
std::string decode_to_utf8(std::string_view body, std::string_view charset);
// The first `limit` bytes of UTF-8 `text`; a character cut at the limit becomes U+FFFD.
std::string cut_page_text(std::string text, std::size_t limit = kPageTextLimit);

// The content attribute of the first `<meta NAME="VALUE"` (ASCII letter case ignored), read
// from there on; trimmed; absent when empty.
std::optional<std::string> extract_meta_content(std::string_view page, std::string_view attribute,
                                                std::string_view value);
// Text of the first title element, trimmed; present (maybe empty) only when it is closed.
std::optional<std::string> extract_title(std::string_view page);

struct PagePreview {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> image;
    std::optional<std::string> site_name;
};
PagePreview read_page_preview(std::string_view page);

// The result object (keys in byte order: description, image, site_name, title, url), or
// kNoPreviewData when neither title nor description was found.
Result<nlohmann::json> preview_result(const std::string& url, const PagePreview& preview);

}  // namespace tarnik::preview
