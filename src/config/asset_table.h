#pragma once
// The web interface built into the program: the UI's build output, Brotli-compressed at
// build time, served to every window (and by the browser bridge) from memory.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/assets.h"

namespace tarnik {

struct AssetEntry {
    std::string_view path;          // request path, e.g. "/index.html"
    std::string_view content_type;  // e.g. "text/html"
    const unsigned char* data;      // Brotli stream of the whole file
    std::size_t size;               // compressed bytes
    std::size_t plain_size;         // bytes once decompressed
};

// SHA-256 source hashes of the inline scripts of one page, in CSP form ('sha256-…').
struct InlineScriptHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

struct AssetTable {
    std::span<const AssetEntry> files;
    // One 'sha256-…' per script file, in build order.
    std::span<const std::string_view> script_hashes;
    std::span<const InlineScriptHashes> inline_script_hashes;

    // Looks a request up the way the shells receive it: with or without the leading slash,
    // with a query or fragment ("index.html?chat=7"); "/" is the entry page. nullptr when
    // the path is not in the table.
    const AssetEntry* find(std::string_view request) const;
};

inline constexpr std::string_view kAssetNotFound = "asset not found";
inline constexpr std::string_view kAssetCorrupt = "asset data is corrupt";

// The decompressed bytes of one entry.
Result<std::string> asset_bytes(const AssetEntry& entry);

// The table as the shells look assets up (plain bytes, content type with charset for text).
AssetLookup asset_lookup(const AssetTable& table);

// The table generated from ui/ at build time.
const AssetTable& builtin_assets();

// The one policy every page of ours is served with, by the desktop window and by the browser
// bridge alike: scripts and styles only from our own origin (plus the page's hashed inline
// boot script), remote images only over https, nothing else remote, no plug-ins, no framing.
// `ipc_source` is the one further connect source a shell's IPC needs (the bridge's
// "ws://HOST:PORT"); empty for none.
std::string content_security_policy(const AssetTable& table, std::string_view page_path,
                                    std::string_view ipc_source = {});

// The policy of the table's pages as the shells ask for it.
PagePolicy page_policy(const AssetTable& table);

}  // namespace tarnik
