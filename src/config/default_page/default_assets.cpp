#include "config/default_page/default_assets.h"

#include <string_view>

namespace tarnik {
namespace {

constexpr std::string_view kIndexHtml =
#include "config/default_page/index_html.inc"
    ;
constexpr std::string_view kPageJs =
#include "config/default_page/default_page_js.inc"
    ;

}  // namespace

AssetLookup default_asset_lookup() {
    return [](std::string_view path) -> std::optional<Asset> {
        if (path == "/index.html") return Asset{"text/html; charset=utf-8", std::string(kIndexHtml)};
        if (path == "/assets/default_page.js") return Asset{"text/javascript; charset=utf-8", std::string(kPageJs)};
        return std::nullopt;
    };
}

}  // namespace tarnik
