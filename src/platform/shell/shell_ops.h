#pragma once
// The shell's own operations that a page may invoke: window controls of the page-drawn title
// bar, the version query and the plug-in operations our pages use. They travel as ordinary
// invocations whose name starts with "shell:" and are answered by the shell itself; the
// command dispatcher never sees them. Both shells judge a name the same way: an operation the
// command policy does not grant is refused with the policy's text; one it grants that the
// shell does not carry out is answered with "Command <name> is not available in this shell".
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/version.h"

namespace tarnik {

inline constexpr std::string_view kShellOpPrefix = "shell:";

// The one version of the program, as the page's version query reports it.
inline constexpr std::string_view kPackageVersion = kProgramVersion;

// Follows "Command <name>" for a granted operation that a shell does not provide.
inline constexpr std::string_view kNotAvailable = " is not available in this shell";

// The operations the headless shell carries out: every one our own pages invoke.
enum class ShellOp {
    window_minimize,               // "shell:window.minimize"
    window_toggle_maximize,        // "shell:window.toggle_maximize"
    window_close,                  // "shell:window.close" (hides the window, as its close button does)
    window_start_dragging,         // "shell:window.start_dragging"
    window_is_maximized,           // "shell:window.is_maximized"
    app_version,                   // "shell:app.version" -> kPackageVersion
    app_name,                      // "shell:app.name"
    notification_notify,           // "shell:notification.notify"
    shell_open,                    // "shell:shell.open"
    updater_check,                 // "shell:updater.check"
    updater_download_and_install,  // "shell:updater.download_and_install"
    process_exit,                  // "shell:process.exit"
    process_restart,               // "shell:process.restart"
};

inline bool is_shell_op(std::string_view command) {
    return command.substr(0, kShellOpPrefix.size()) == kShellOpPrefix;
}

// "Command <operation> is not available in this shell".
std::string not_available_text(std::string_view operation);

// The operation named by `command` (which is_shell_op) for a page of our own in window
// `window_label`, or the answer the page gets instead: the policy's "Command <name> not
// allowed by ACL", or not_available_text for a granted operation outside ShellOp.
Result<ShellOp> parse_shell_op(std::string_view command, std::string_view window_label = "main");

// What a shell without windows or a desktop makes of an operation.
struct HeadlessAnswer {
    Result<nlohmann::json> value;   // the answer, or the failure text
    std::string_view note;          // what a desktop would have done, for the debug log; "" for nothing
    std::optional<int> exit_code;   // the program ends with it once the answer is out
};
HeadlessAnswer answer_headless(ShellOp op, const nlohmann::json& args);

}  // namespace tarnik
