#pragma once
// What passes between a shell and its page besides commands, replies and events, in the same
// form under both shells:
//   page -> shell  {"page_error":{"message":"…","source":"…","line":N}}   (no reply)
//   shell -> page  {"hook":"__trayStatus","arg":"away"}
// A page error is logged, never answered; a hook frame calls a function the page itself put
// on `window`, if it did, so that no script text ever has to be run in the page.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

}  // namespace tarnik
