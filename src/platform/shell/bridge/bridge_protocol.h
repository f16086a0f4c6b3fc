#pragma once
// The browser bridge's rules, apart from its network code: the listen address, the per-run
// token, which requests may reach the IPC, the frame formats and the served page's headers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.h"
#include "common/result.h"

namespace tarnik::bridge {

// A text frame larger than this closes the connection with close code 1009 ("message too
// big") as soon as that many bytes of it have arrived.
inline constexpr std::size_t kMaxMessageBytes = 16u * 1024u * 1024u;
// A bytes frame may be larger: it may carry a whole upload (at most kMaxUploadBytes) after its
// header. A larger one closes the connection with 1009 as well.
inline constexpr std::size_t kMaxBytesMessageBytes = kMaxUploadBytes + 64u * 1024u + 4u;
// The header key of a bytes frame that names the argument the bytes are (see parse_bytes_frame).
inline constexpr std::string_view kBytesKey = "bytes_key";
// Nesting deeper than this is refused before the JSON parser sees the frame.
inline constexpr int kMaxJsonDepth = 64;
// Bytes waiting to go out to one page; a page that stops reading is disconnected.
inline constexpr std::size_t kMaxQueuedBytes = 64u * 1024u * 1024u;

inline constexpr std::string_view kDefaultListen = "127.0.0.1:0";
inline constexpr std::string_view kIpcPath = "/ipc";
// The page interface, served as a file of our own origin: the one policy admits no inline
// script but the page's hashed boot script, so the bridge cannot paste the interface in.
inline constexpr std::string_view kPageInterfacePath = "/__tarnik/page_interface.js";

inline constexpr std::string_view kErrBadAddress =
    "bridge: invalid listen address (expected HOST:PORT with a loopback IP, e.g. 127.0.0.1:0 or [::1]:0)";
inline constexpr std::string_view kErrNotLoopback =
    "bridge: refusing to listen on a non-loopback address (only 127.0.0.0/8 and ::1 are allowed): ";
inline constexpr std::string_view kErrNoRandom = "bridge: cannot draw random bytes for the token";

inline constexpr std::string_view kErrNotJson = "malformed IPC frame: not valid JSON";
inline constexpr std::string_view kErrTooDeep = "malformed IPC frame: nested too deeply";
inline constexpr std::string_view kErrNotObject = "malformed IPC frame: not a JSON object";
inline constexpr std::string_view kErrNoId = "malformed IPC frame: no integer id";
inline constexpr std::string_view kErrUnknownFrame = "unknown IPC frame: no cmd";
inline constexpr std::string_view kErrBadCmd = "malformed IPC frame: cmd is not a non-empty string";
inline constexpr std::string_view kErrBadArgs = "malformed IPC frame: args is not an object";
inline constexpr std::string_view kErrRepeatedKey = "malformed IPC frame: a key of the frame appears twice";
inline constexpr std::string_view kErrBadBytesFrame =
    "malformed bytes frame: expected a 4-byte header length, a JSON header {\"id\":N,\"cmd\":\"name\"} and the bytes";

struct ListenAddress {
    std::string host;  // numeric: "127.0.0.1", "::1"
    std::uint16_t port = 0;
    bool v6 = false;
};

// "" means kDefaultListen. Accepts "HOST:PORT", "HOST", "[V6]:PORT", "localhost[:PORT]"
// (as 127.0.0.1); refuses every host that is not a loopback IP literal.
Result<ListenAddress> parse_listen_address(std::string_view host_port);

// How a URL names the listening host: "127.0.0.1" or "[::1]".
std::string url_host(const ListenAddress& address);

// A fresh token: 32 random bytes from the system CSPRNG, as 64 lower-case hex digits.
Result<std::string> make_token();

// Compares in time independent of where the texts differ.
bool token_matches(std::string_view given, std::string_view expected);

// The path of a request target, without its query.
std::string_view target_path(std::string_view target);
// The percent-decoded value of the first query parameter `name`, if present.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

// The Host header names this bridge: a loopback IP literal or "localhost", with our port.
// Anything else (a DNS name that was rebound to 127.0.0.1, another port) is refused.
bool host_allowed(std::string_view host_header, std::uint16_t port);
// A browser's Origin on the IPC upgrade must be our own page's origin, "http://" + Host.
// A request without Origin comes from a program, not a page, and is judged by its token.
bool origin_allowed(std::optional<std::string_view> origin, std::string_view host_header);

// The window label of a connection: "main", or "chat-<id>" when the IPC URL names a chat.
std::string connection_label(std::string_view target);

// One request frame of a page.
struct IpcRequest {
    Json id;  // an integer
    std::string cmd;
    // An object; for a bytes call a JSON binary value (Json::binary_t), unless the frame's
    // header named the argument the bytes are: then the header's object with that key set to
    // the binary value, and `bytes` stays false.
    Json args;
    bool bytes = false;
    // Keys repeated inside the argument object, as JSON pointers relative to it (the parsed
    // `args` keeps only the last); the command's argument reader refuses them for every
    // command: "invalid args `KEY` for command `NAME`: duplicate field `KEY`" (a key repeated
    // deeper, inside a free-form or settings argument, is named after that argument's key).
    std::vector<std::string> duplicate_keys;
};

// Why a frame was refused, and the id to answer with (null when none could be read).
struct FrameError {
    Json id;
    std::string error;
};

tl::expected<IpcRequest, FrameError> parse_text_frame(std::string_view text);
tl::expected<IpcRequest, FrameError> parse_bytes_frame(std::string_view data);

// The value's JSON text goes in as it stands: records keep their field order.
std::string reply_frame(const Json& id, const Result<JsonText>& result);
std::string error_frame(const FrameError& error);
std::string event_frame(std::string_view event, const Json& payload);

// A page's report of a script error, {"page_error":{...}}: the whole frame, parsed, when the
// text is one (it has no id and is never answered); std::nullopt for every other frame.
std::optional<Json> parse_page_report(std::string_view text);

// The entry page as served: a classic script element loading `script_src` placed before every
// other script of the page, so the page interface exists before any script of the page runs.
std::string inject_page_interface(std::string_view html, std::string_view script_src);

// The address of the page interface for a page that was given `token`.
std::string page_interface_src(std::string_view token);

// The one connect source the bridge adds to the page policy: its IPC WebSocket under the
// Host the page was loaded from ("ws://127.0.0.1:PORT").
std::string ipc_connect_source(std::string_view host_header);

}  // namespace tarnik::bridge
