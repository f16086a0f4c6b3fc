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

// The Content-Security-Policy of one of those files ("/index.html"), given the one further
// connect source the shell's IPC needs ("" when it needs none). Both shells serve what it
// returns, so a page sees the same policy in the desktop window and through the bridge.
using PagePolicy = std::function<std::string(std::string_view path, std::string_view ipc_source)>;

}  // namespace tarnik
