#pragma once
// The shell's own operations that a page may invoke: window controls of the page-drawn title
// bar and the version query. They travel as ordinary invocations whose name starts with
// "shell:" and are answered by the shell itself; the command dispatcher never sees them.
// Everything else the shell could do (showing, focusing or creating windows, starting
// programs) is done by the native side only and refused here.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnik {

inline constexpr std::string_view kShellOpPrefix = "shell:";

// The one version of the program, as the page's version query reports it.
inline constexpr std::string_view kPackageVersion = "2.24.0";

enum class ShellOp {
    window_minimize,         // "shell:window.minimize"
    window_toggle_maximize,  // "shell:window.toggle_maximize"
    window_close,            // "shell:window.close" (hides the window, as its close button does)
    window_start_dragging,   // "shell:window.start_dragging"
    app_version,             // "shell:app.version" -> kPackageVersion
};

inline bool is_shell_op(std::string_view command) {
    return command.substr(0, kShellOpPrefix.size()) == kShellOpPrefix;
}

// The operation named by `command` (which is_shell_op), or the refusal the page sees:
// "Command <name> not allowed by ACL".
Result<ShellOp> parse_shell_op(std::string_view command);

}  // namespace tarnik
