/*
 * Turns the bridge's untrusted text into checked values and builds the text it sends back, without
 * sockets or state kept between calls. At startup the listen address is narrowed to loopback and a
 * random token is drawn; each HTTP request is then judged by its Host, and an IPC upgrade also by
 * its Origin and token. Text and bytes frames share one reader, which yields either a request or
 * an error carrying the id to answer. The remaining functions write reply and event frames and put
 * the page interface into the entry page.
 */
#include "platform/shell/bridge/bridge_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include "core/ipc_json.h"

namespace tarnik::bridge {
namespace {

// The header's kMaxBytesMessageBytes allows for this same 64 KiB plus the 4 length bytes, so the
// two must change together.
constexpr std::size_t kMaxBytesHeader = 64 * 1024;
// In bytes of the decoded chat id; with its "chat-" prefix a label has at most 133.
constexpr std::size_t kMaxLabelId = 128;

// The cast matters: std::tolower is undefined for a negative char, which bytes above 127 are where
// char is signed.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool iequals(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal is given no end for b and would read past it.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Accepts decimal digits only, with no sign or space. "0" and "00080" pass; "80x" fails because
// parsing stops before the end, and "65536" fails the range test.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool is_loopback_v4(const std::string& host) {
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
    return (ntohl(addr.s_addr) >> 24) == 127;
}

// Any spelling of ::1 passes, such as 0:0:0:0:0:0:0:1, but not the mapped form ::ffff:127.0.0.1.
bool is_loopback_v6(const std::string& host) {
    in6_addr addr{};
    if (inet_pton(AF_INET6, host.c_str(), &addr) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&addr);
}

// Splits "host:port" / "[v6]:port" / "host" into host and optional port text.
struct HostPort {
    std::string host;
    // A view into the text given to split_host_port, which must outlive it. "host:" yields an
    // empty port rather than none, and parse_port then refuses it.
    std::optional<std::string_view> port;
    bool bracketed = false;
};

// "[::1]:8080" gives host "::1", port "8080" and bracketed set. Only a missing "]" or something
// other than ":" after it fails here; the callers check the host and port themselves.
std::optional<HostPort> split_host_port(std::string_view text) {
    HostPort out;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = std::string(text.substr(1, close - 1));
        out.bracketed = true;
        auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            out.port = rest.substr(1);
        }
        return out;
    }
    auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        // An unbracketed IPv6 address has several colons and no port.
        if (text.find(':') != colon) {
            out.host = std::string(text);
            return out;
        }
        out.host = std::string(text.substr(0, colon));
        out.port = text.substr(colon + 1);
        return out;
    }
    out.host = std::string(text);
    return out;
}

// Each byte becomes two digits, high half first: 0xAF gives "af". The raw bytes are wiped
// afterwards because they are equivalent to the token.
Result<std::string> random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return fail(std::string(kErrNoRandom));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    OPENSSL_cleanse(raw.data(), raw.size());
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Never fails: a "%" without two hex digits after it is kept as it stands. "a%20b+c" becomes "a b
// c", while "50%" is unchanged.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Deepest nesting of arrays and objects, counted without parsing, so that a frame of a
// million '[' never reaches the parser.
bool nesting_within(std::string_view text, int limit) {
    // With a limit of 64, the 65th open bracket ends the scan. Brackets inside strings do not
    // count, hence the tracking of quotes.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // A backslash covers exactly one following character, so an escaped quote does not end
            // the string but a quote after an escaped backslash does.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::string dump(const Json& value) {
    // Command values may carry text that is not valid UTF-8; never let that throw here.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

FrameError frame_error(Json id, std::string_view text) {
    return FrameError{std::move(id), std::string(text)};
}

// Finds `<name` (any case) followed by whitespace, '>' or '/', from `from`.
std::size_t find_tag(std::string_view html, std::string_view name, std::size_t from) {
    while (from < html.size()) {
        auto pos = html.find('<', from);
        // Also guarantees that the whole name fits after "<", so the comparison below stays inside
        // the page.
        if (pos == std::string_view::npos || pos + 1 + name.size() > html.size()) return std::string_view::npos;
        if (iequals(html.substr(pos + 1, name.size()), name)) {
            std::size_t after = pos + 1 + name.size();
            if (after == html.size()) return std::string_view::npos;
            char c = html[after];
            // The character after the name must end it; otherwise a search for "head" would stop
            // at "<header>".
            if (c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c))) return pos;
        }
        from = pos + 1;
    }
    return std::string_view::npos;
}

std::size_t after_tag(std::string_view html, std::size_t tag_start) {
    auto close = html.find('>', tag_start);
    return close == std::string_view::npos ? std::string_view::npos : close + 1;
}

}  // namespace

// A missing port leaves 0, which lets the system choose one when the listener binds. "localhost"
// is replaced by its literal before the loopback tests, so no name lookup takes place.
Result<ListenAddress> parse_listen_address(std::string_view host_port) {
    if (host_port.empty()) host_port = kDefaultListen;
    auto parts = split_host_port(host_port);
    if (!parts || parts->host.empty()) return fail(std::string(kErrBadAddress));
    ListenAddress out;
    if (parts->port) {
        auto port = parse_port(*parts->port);
        if (!port) return fail(std::string(kErrBadAddress));
        out.port = *port;
    }
    std::string host = parts->host;
    if (iequals(host, "localhost")) host = "127.0.0.1";
    if (is_loopback_v4(host) && !parts->bracketed) {
        out.host = host;
        return out;
    }
    if (is_loopback_v6(host)) {
        // Stored in one spelling whatever form was given, so the URLs built from it agree.
        out.host = "::1";
        out.v6 = true;
        return out;
    }
    // Names other than localhost are not resolved: what they point to can change.
    return fail(std::string(kErrNotLoopback) + host);
}

// Without the brackets the colons of an IPv6 address would run into the one before the port.
std::string url_host(const ListenAddress& address) {
    return address.v6 ? "[" + address.host + "]" : address.host;
}

Result<std::string> make_token() {
    return random_hex(32);
}

// An empty expected token matches nothing, not even the empty text that the HTTP side passes when
// the parameter is absent. The length is compared openly; only the content needs constant time.
bool token_matches(std::string_view given, std::string_view expected) {
    if (expected.empty() || given.size() != expected.size()) return false;
    return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string_view target_path(std::string_view target) {
    auto q = target.find_first_of("?#");
    return q == std::string_view::npos ? target : target.substr(0, q);
}

// The first match wins, and names are decoded before comparison. For "/ipc?token=ab&chat", token
// gives "ab", chat gives an empty string and any other name gives nullopt.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    // The fragment goes first, or it would end up in the last parameter's value.
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (!query.empty()) {
        auto amp = query.find('&');
        // When there is no "&", amp is npos and substr takes the rest; the search for "=" below
        // relies on the same behaviour.
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = pair.find('=');
        std::string key = percent_decode(pair.substr(0, eq));
        if (key != name) continue;
        return eq == std::string_view::npos ? std::string{} : percent_decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

bool host_allowed(std::string_view host_header, std::uint16_t port) {
    auto parts = split_host_port(host_header);
    if (!parts) return false;
    if (parts->port) {
        auto given = parse_port(*parts->port);
        if (!given || *given != port) return false;
    } else if (port != 80) {
        // A Host without a port means HTTP's default, 80, so it is valid only if the bridge
        // listens there.
        return false;
    }
    if (parts->bracketed) return is_loopback_v6(parts->host);
    return iequals(parts->host, "localhost") || is_loopback_v4(parts->host);
}

bool origin_allowed(std::optional<std::string_view> origin, std::string_view host_header) {
    if (!origin) return true;
    std::string ours = "http://";
    ours += host_header;
    return iequals(*origin, ours);
}

// The prefix keeps a chat whose id is "main" apart from the main window's label.
std::string connection_label(std::string_view target) {
    auto chat = query_param(target, "chat");
    if (!chat || chat->empty()) return "main";
    return "chat-" + chat->substr(0, kMaxLabelId);
}

namespace {

// A text frame, or the header of a bytes frame; with `bytes_key`, the header's kBytesKey value
// (when it has one) is taken out for the caller, so that the header is read once.
tl::expected<IpcRequest, FrameError> read_request(std::string_view text, std::optional<Json>* bytes_key) {
    // The order of checks decides which id an error carries: failures up to the id check answer
    // with null, later ones with the frame's own id.
    if (!nesting_within(text, kMaxJsonDepth)) return tl::unexpected(frame_error(nullptr, kErrTooDeep));
    auto parsed = parse_json_noting_duplicates(text);
    if (!parsed) return tl::unexpected(frame_error(nullptr, kErrNotJson));
    Json& frame = parsed->value;
    if (!frame.is_object()) return tl::unexpected(frame_error(nullptr, kErrNotObject));
    // Two ids or two names in one frame leave it open which one was meant.
    for (const auto& pointer : parsed->duplicate_keys) {
        // A pointer with no second slash, such as "/cmd", is a key of the frame itself and refuses
        // it. "/args/x" passes here and is reported through duplicate_keys instead.
        if (pointer.find('/', 1) == std::string::npos) return tl::unexpected(frame_error(nullptr, kErrRepeatedKey));
    }
    auto id = frame.find("id");
    if (id == frame.end() || !id->is_number_integer()) return tl::unexpected(frame_error(nullptr, kErrNoId));
    IpcRequest request;
    request.id = *id;
    auto cmd = frame.find("cmd");
    if (cmd == frame.end()) return tl::unexpected(frame_error(request.id, kErrUnknownFrame));
    if (!cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
        return tl::unexpected(frame_error(request.id, kErrBadCmd));
    }
    request.cmd = cmd->get<std::string>();
    auto args = frame.find("args");
    // Absent and null args both become an empty object, so a text request always leaves here with
    // an object.
    if (args == frame.end() || args->is_null()) {
        request.args = Json::object();
    } else if (args->is_object()) {
        request.args = std::move(*args);
        request.duplicate_keys = parsed->duplicates_under("/args");
    } else {
        return tl::unexpected(frame_error(request.id, kErrBadArgs));
    }
    if (bytes_key) {
        if (auto key = frame.find(kBytesKey); key != frame.end()) *bytes_key = std::move(*key);
    }
    return request;
}

}  // namespace

tl::expected<IpcRequest, FrameError> parse_text_frame(std::string_view text) { return read_request(text, nullptr); }

// Layout: a 4-byte big-endian header length, the JSON header, then the raw bytes, which may be
// empty. Length bytes 00 00 01 02 mean a header of 258 bytes, with the body starting at offset
// 262.
tl::expected<IpcRequest, FrameError> parse_bytes_frame(std::string_view data) {
    if (data.size() < 4) return tl::unexpected(frame_error(nullptr, kErrBadBytesFrame));
    std::size_t length = (std::size_t{static_cast<unsigned char>(data[0])} << 24) |
                         (std::size_t{static_cast<unsigned char>(data[1])} << 16) |
                         (std::size_t{static_cast<unsigned char>(data[2])} << 8) |
                         std::size_t{static_cast<unsigned char>(data[3])};
    // The size check above keeps the subtraction from wrapping below zero.
    if (length == 0 || length > kMaxBytesHeader || length > data.size() - 4) {
        return tl::unexpected(frame_error(nullptr, kErrBadBytesFrame));
    }
    std::optional<Json> key;
    auto header = read_request(data.substr(4, length), &key);
    if (!header) {
        auto error = header.error();
        // With no id read, the message describes the expected layout; once the id is known, the
        // more specific error is kept.
        if (error.id.is_null()) error.error = std::string(kErrBadBytesFrame);
        return tl::unexpected(std::move(error));
    }
    std::string_view body = data.substr(4 + length);
    // An owned copy is needed because the connection empties its read buffer as soon as dispatch
    // returns.
    auto bytes = Json::binary(Json::binary_t::container_type(body.begin(), body.end()));
    // A header that names a key carries the other arguments itself: the bytes are that one
    // argument (an upload's file), sent raw instead of as a JSON list four times their size.
    if (key) {
        // A name already present in args is refused, since the bytes would silently replace that
        // argument.
        if (!key->is_string() || key->get_ref<const std::string&>().empty() ||
            header->args.contains(key->get_ref<const std::string&>())) {
            return tl::unexpected(frame_error(header->id, kErrBadBytesFrame));
        }
        header->args[key->get<std::string>()] = std::move(bytes);
        return header;
    }
    // With no key named, the bytes become the whole of args. Whatever object the header carried is
    // discarded, and its list of repeated keys goes with it.
    header->args = std::move(bytes);
    header->bytes = true;
    header->duplicate_keys.clear();
    return header;
}

// The value is pasted in unparsed, so result->text must already be valid JSON. Empty text becomes
// null: id 7 gives {"id":7,"ok":true,"value":null}.
std::string reply_frame(const Json& id, const Result<JsonText>& result) {
    std::string out = "{\"id\":" + dump(id);
    if (result) {
        out += ",\"ok\":true,\"value\":";
        out += result->text.empty() ? std::string("null") : result->text;
    } else {
        out += ",\"ok\":false,\"error\":";
        out += dump(Json(result.error()));
    }
    out += '}';
    return out;
}

std::string error_frame(const FrameError& error) {
    return reply_frame(error.id, fail(error.error));
}

std::string event_frame(std::string_view event, const Json& payload) {
    return "{\"event\":" + dump(Json(std::string(event))) + ",\"payload\":" + dump(payload) + "}";
}

std::optional<Json> parse_page_report(std::string_view text) {
    // Cheap refusal of the common case: a command frame names no report.
    if (text.find("\"page_error\"") == std::string_view::npos) return std::nullopt;
    // Needed here as well, because dispatch tries this function on a text frame before
    // parse_text_frame applies its own limit.
    if (!nesting_within(text, kMaxJsonDepth)) return std::nullopt;
    auto frame = Json::parse(text, nullptr, false);
    // The text search may have hit a string value, so the key itself is checked. A frame with an
    // id is left to parse_text_frame, whatever else it holds.
    if (frame.is_discarded() || !frame.is_object() || frame.contains("id") || !frame.contains("page_error")) {
        return std::nullopt;
    }
    return frame;
}

// Tries just after <head>, then <html>, then the doctype, then the very start. In a page opening
// "<html><head>" the script goes in at offset 12.
std::string inject_page_interface(std::string_view html, std::string_view script_src) {
    std::string out(html);
    const std::string ours = "<script src=\"" + std::string(script_src) + "\"></script>";
    std::size_t insert_at = 0;
    if (auto head = find_tag(out, "head", 0); head != std::string_view::npos) {
        insert_at = after_tag(out, head);
    } else if (auto root = find_tag(out, "html", 0); root != std::string_view::npos) {
        insert_at = after_tag(out, root);
    } else if (auto doctype = find_tag(out, "!doctype", 0); doctype != std::string_view::npos) {
        insert_at = after_tag(out, doctype);
    }
    // A tag that is never closed gives npos, on which insert would throw.
    if (insert_at == std::string_view::npos) insert_at = 0;
    // No earlier script may run first: place ours before the first script element if the
    // page puts one ahead of <head>.
    if (auto first = find_tag(out, "script", 0); first != std::string_view::npos && first < insert_at) {
        insert_at = first;
    }
    out.insert(insert_at, ours);
    return out;
}

std::string page_interface_src(std::string_view token) {
    // The token is hex: nothing in it needs escaping in a URL or an attribute.
    return std::string(kPageInterfacePath) + "?token=" + std::string(token);
}

// The Host goes into the policy as it stands, so call this only after host_allowed has accepted
// it.
std::string ipc_connect_source(std::string_view host_header) {
    return "ws://" + std::string(host_header);
}

}  // namespace tarnik::bridge
