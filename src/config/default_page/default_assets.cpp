/*
 * Holds a small page, its script and its stylesheet as text compiled in through the .inc files,
 * and serves them by exact path. Unlike the packed table, nothing is decompressed.
 */
#include "config/default_page/default_assets.h"

#include <string_view>

#include "config/asset_table.h"

namespace tarnik {
namespace {

constexpr std::string_view kIndexHtml =
#include "config/default_page/index_html.inc"
    ;
constexpr std::string_view kPageJs =
#include "config/default_page/default_page_js.inc"
    ;
constexpr std::string_view kPageCss =
#include "config/default_page/default_page_css.inc"
    ;

}  // namespace

AssetLookup default_asset_lookup() {
    return [](std::string_view path) -> std::optional<Asset> {
        if (path == "/index.html") return Asset{"text/html; charset=utf-8", std::string(kIndexHtml)};
        if (path == "/assets/default_page.js") return Asset{"text/javascript; charset=utf-8", std::string(kPageJs)};
        if (path == "/assets/default_page.css") return Asset{"text/css; charset=utf-8", std::string(kPageCss)};
        return std::nullopt;
    };
}

PagePolicy default_page_policy() {
    // Static because page_policy() captures the table by reference and the returned function
    // outlives this call. With no hashes listed, scripts are limited to 'self'.
    static const AssetTable no_inline_scripts{};
    return page_policy(no_inline_scripts);
}

}  // namespace tarnik
