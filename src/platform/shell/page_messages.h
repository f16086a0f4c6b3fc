#pragma once
// What passes between a shell and its page besides commands, replies and events, in the same
// form under both shells:
//   page -> shell  {"page_error":{"message":"…","source":"…","line":N}}   (no reply)
//   shell -> page  {"hook":"__trayStatus","arg":"away"}
// A page error is logged, never answered; a hook frame calls a function the page itself put
// on `window`, if it did, so that no script text ever has to be run in the page.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ipc.h"

namespace tarnik {

using Json = nlohmann::json;

inline constexpr std::string_view kPageErrorKey = "page_error";
// A report is cut to this many bytes before it reaches the log.
inline constexpr std::size_t kMaxPageErrorBytes = 1024;

// The log text of a page error frame ("message (source:line)"), or std::nullopt when the
// frame is not one. Control characters become spaces and the source loses its query and
// fragment (the bridge's page address carries its token there).
std::optional<std::string> page_error_text(const Json& frame);

// Logs the report as a warning of the program's logger: "page error: …".
void log_page_error(const std::string& text);

// {"hook":"<hook>","arg":"<argument>"}
std::string page_hook_frame(std::string_view hook, std::string_view argument);

// The bytes of a call that the desktop page sends ahead of it in pieces (a window message
// carries script values; see page_interface.js):
//   {"piece":N,"at":offset,"total":size,"data":"<Base64>"}   then the call N with "pieces":size
// Pieces of one call come in order; the pieces of several calls may be interleaved. A call
// whose first piece comes again starts afresh (a page that reloaded counts its calls from
// one again), and the calls gathered at once hold at most kMaxHeld bytes: a new call makes
// room by dropping the oldest ones, which a page that went away left unfinished.
class BytesPieces {
public:
    // The most bytes one call may carry: the largest upload with room to spare.
    static constexpr std::size_t kMaxBytes = kMaxUploadBytes + 64u * 1024u;
    static constexpr std::size_t kMaxHeld = 2 * kMaxBytes;

    static bool is_piece(const Json& frame) { return frame.is_object() && frame.contains("piece"); }

    // Takes one piece frame. Fails with a short reason (and forgets the call) for a piece out
    // of order, over the size it announced or kMaxBytes, or that is not Base64.
    std::optional<std::string> take(const Json& frame);

    // The gathered bytes of call `id`, when exactly `size` of them arrived; they leave the
    // gatherer either way.
    std::optional<std::vector<std::uint8_t>> finish(std::int64_t id, std::size_t size);

private:
    struct Gathering {
        std::uint64_t started = 0;
        std::size_t total = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::map<std::int64_t, Gathering> calls_;
    std::uint64_t next_ = 0;
};

}  // namespace tarnik
