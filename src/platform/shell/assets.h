#pragma once
// The built-in files that a window shell serves to its pages, looked up by exact request path
// ("/index.html", "/assets/..."). A lookup never maps a path onto a file system: a path that
// is not in the table has no asset.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnik {

struct Asset {
    std::string mime;  // Content-Type, with "; charset=utf-8" for text
    std::string body;  // the plain bytes
};

using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

}  // namespace tarnik
