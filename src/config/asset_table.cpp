/*
 * Finds built-in files by request path, unpacks them and writes the security policy their pages
 * are served with. A request is reduced to a bare path, compared exactly with the table's entries,
 * and its Brotli data is decompressed anew on each lookup, since nothing is cached. The lookup and
 * policy functions handed out here hold a reference to the table, so the table must outlive them.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

namespace tarnik {

namespace {

std::string_view strip_request(std::string_view request) {
    auto cut = request.find_first_of("?#");
    if (cut != std::string_view::npos) request = request.substr(0, cut);
    return request;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view request) const {
    // The query goes first, so "index.html?chat=7" becomes "index.html" and then "/index.html",
    // while "?chat=7" alone leaves an empty path and yields the entry page.
    std::string_view path = strip_request(request);
    std::string normalised;
    if (path.empty() || path == "/") {
        normalised = "/index.html";
    } else if (path.front() != '/') {
        normalised = "/" + std::string(path);
    } else {
        normalised = std::string(path);
    }
    for (const auto& entry : files) {
        if (entry.path == normalised) return &entry;
    }
    return nullptr;
}

Result<std::string> asset_bytes(const AssetEntry& entry) {
    std::string out(entry.plain_size, '\0');
    std::size_t out_size = out.size();
    // out_size goes in as the buffer's capacity and comes back as the number of bytes written. A
    // longer stream does not fit and fails; a shorter one is caught by the size comparison.
    auto rc = BrotliDecoderDecompress(entry.size, entry.data, &out_size,
                                      reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.plain_size) {
        return fail(std::string(kAssetCorrupt));
    }
    return out;
}

AssetLookup asset_lookup(const AssetTable& table) {
    return [&table](std::string_view path) -> std::optional<Asset> {
        const AssetEntry* entry = table.find(path);
        if (!entry) return std::nullopt;
        auto bytes = asset_bytes(*entry);
        // Corrupt data looks like an unknown path to the caller; the error text is dropped here.
        if (!bytes) return std::nullopt;
        std::string mime(entry->content_type);
        if (mime.rfind("text/", 0) == 0 || mime == "image/svg+xml") mime += "; charset=utf-8";
        return Asset{std::move(mime), std::move(*bytes)};
    };
}

std::string content_security_policy(const AssetTable& table, std::string_view page_path, std::string_view ipc_source) {
    std::string scripts = "'self'";
    for (const auto& page : table.inline_script_hashes) {
        // A page with no matching entry keeps 'self' alone, which blocks its inline scripts.
        if (page.page != page_path) continue;
        for (auto h : page.hashes) {
            scripts += ' ';
            scripts += h;
        }
    }
    std::string connect = "'self'";
    if (!ipc_source.empty()) {
        connect += ' ';
        connect += ipc_source;
    }
    // React sets styles through the CSSOM, which style-src does not govern: no inline styles
    // are needed. Images also come from https (remote inline images and link previews) and,
    // like media, from data and blob URLs that the page makes itself (avatars, QR codes,
    // stickers, voice messages).
    return "default-src 'self'; script-src " + scripts +
           "; style-src 'self'; font-src 'self'; img-src 'self' https: data: blob:;"
           " media-src 'self' data: blob:; connect-src " +
           connect + "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

PagePolicy page_policy(const AssetTable& table) {
    return [&table](std::string_view page_path, std::string_view ipc_source) {
        return content_security_policy(table, page_path, ipc_source);
    };
}

}  // namespace tarnik
