/*
 * Builds the JSON replies and parses the small inputs that the fake server's routes have in
 * common. The functions keep no state, and the parsing ones report a bad value by false or nullopt
 * instead of throwing it at the route.
 */
#include "route_helpers.h"

#include <openssl/rand.h>

#include "common/codec.h"
#include "fake_routes.h"

namespace tarnik::fake {

Reply error_reply(int status, const std::string& text) {
    return Reply::json(status, {{"error", text}});
}

std::string random_hex(std::size_t bytes) {
    Bytes buf(bytes);
    RAND_bytes(buf.data(), static_cast<int>(buf.size()));
    return hex_encode(buf);
}

bool is_public_key(const std::string& text) {
    auto raw = base58_decode(text);
    return raw && raw->size() == 32;
}

std::optional<std::string> string_member(const nlohmann::json& body, const char* name) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Reply data_reply(int status, nlohmann::json data) {
    return Reply::json(status, {{"data", std::move(data)}});
}

Reply ok_reply() {
    return Reply::json(200, {{"ok", true}});
}

// Splitting comes before decoding, so an encoded slash stays inside its segment: "/a%2Fb/c" gives
// "", "a/b", "c". Empty segments are kept, including the one before a leading slash.
std::vector<std::string> split_segments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        auto slash = path.find('/', pos);
        out.push_back(percent_decode(path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos)));
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return out;
}

}  // namespace tarnik::fake
