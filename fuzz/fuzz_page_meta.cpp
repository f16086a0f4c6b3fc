// Fetched pages through the link-preview reader: the content type header, decoding the body
// from whatever charset it declares, the cut to the text limit, and the meta tags and title.
// The first input line plays the Content-Type header, the rest is the body. Nothing may
// crash; the text searched is valid UTF-8 within its limit, and every value read from it is
// a trimmed, non-blank piece of it that a page can be sent.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "preview/page_meta.h"

namespace {

namespace preview = tarnik::preview;

void check(bool ok) {
    if (!ok) std::abort();
}

bool ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void check_value(const std::optional<std::string>& value, std::string_view page, bool may_be_empty) {
    if (!value) return;
    check(tarnik::valid_utf8(*value));
    check(page.find(*value) != std::string_view::npos);
    if (value->empty()) {
        check(may_be_empty);
        return;
    }
    check(!ascii_blank(value->front()) && !ascii_blank(value->back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string_view header = nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
    const std::string_view body = nl == std::string_view::npos ? input : input.substr(nl + 1);

    const std::string type = preview::content_type_text(header);
    check(type.empty() || type == header);
    (void)preview::is_html_content_type(type);
    const std::string charset = preview::declared_charset(type);
    for (char c : charset) check(!(c >= 'A' && c <= 'Z'));

    const std::string decoded = preview::decode_to_utf8(body, charset);
    check(tarnik::valid_utf8(decoded));
    if (charset.empty() && tarnik::valid_utf8(body)) check(decoded == body);

    // The product's limit, and one the fuzzer's inputs reach.
    for (std::size_t limit : {preview::kPageTextLimit, decoded.size() / 2}) {
        const std::string text = preview::cut_page_text(decoded, limit);
        check(tarnik::valid_utf8(text));
        if (decoded.size() <= limit) {
            check(text == decoded);
        } else {
            // A prefix, or a shorter prefix and the replacement for the character cut in two.
            check(text.size() <= limit + 3);
            const std::string_view mark = "\xEF\xBF\xBD";
            const bool whole = decoded.compare(0, text.size(), text) == 0;
            const bool marked = text.size() >= mark.size() && std::string_view(text).substr(text.size() - 3) == mark &&
                                decoded.compare(0, text.size() - 3, text, 0, text.size() - 3) == 0;
            check(whole || marked);
        }

        const auto card = preview::read_page_preview(text);
        check_value(card.title, text, true);
        check_value(card.description, text, false);
        check_value(card.image, text, false);
        check_value(card.site_name, text, false);
        auto result = preview::preview_result("https://example.org/a?b=c", card);
        check(result.has_value() == (card.title.has_value() || card.description.has_value()));
        if (result) (void)result->dump();
    }
    return 0;
}
