/*
 * Turns a link into preview JSON by fetching the page, refusing non-HTML before its body is read,
 * then decoding, cutting and searching the text.
 */
#include "preview/link_preview.h"

#include <cstdlib>

#include "preview/page_meta.h"

namespace tarnik::preview {

FetchOptions product_fetch_options() {
    FetchOptions options;
    options.timeout = std::chrono::seconds(8);
    options.max_body = kBodyByteLimit;
    options.admit = is_public_address;
    // A variable that is set but empty counts as unset.
    if (const char* ca = std::getenv("TARNIK_CA_FILE"); ca && *ca) options.extra_ca_file = ca;
    return options;
}

boost::asio::awaitable<Result<nlohmann::json>> fetch_link_preview(std::string url, FetchOptions options) {
    if (options.max_body == 0) options.max_body = kBodyByteLimit;
    // url is copied, not moved, because the result below still reports the link as given, not the
    // redirect target.
    auto fetched = co_await fetch_page(url, std::move(options), [](const std::string& raw) -> Status {
        if (!is_html_content_type(content_type_text(raw))) return fail(kNotHtml);
        return {};
    });
    TARNIK_CO_TRY_ASSIGN(auto page, fetched);
    const auto content_type = content_type_text(page.content_type);
    auto text = cut_page_text(decode_to_utf8(page.body, declared_charset(content_type)));
    co_return preview_result(url, read_page_preview(text));
}

}  // namespace tarnik::preview
