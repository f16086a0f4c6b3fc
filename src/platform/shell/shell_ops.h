#pragma once
// The shell's own operations that a page may invoke: window controls of the page-drawn title
// bar, the version query and the plug-in operations our pages use. They travel as ordinary
// invocations whose name starts with "shell:" and are answered by the shell itself; the
// command dispatcher never sees them. Both shells judge a name the same way: an operation the
// command policy does not grant is refused with the policy's text; one it grants that the
// shell does not carry out is answered with "Command <name> is not available in this shell".
//
// The operations and their grants are one table (config/command_policy.h); a shell attaches
// its handlers to rows of that table by name (ShellOpHandlers), so a shell can never carry
// out an operation that the table does not list.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fatal.h"
#include "common/result.h"
#include "config/command_policy.h"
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

// One shell's handlers, one slot per row of the operation table. Every name given must be a
// row of the table, once: anything else is a fault of the program and stops it when the
// handlers are built.
template <class Handler>
class ShellOpHandlers {
public:
    ShellOpHandlers(std::initializer_list<std::pair<std::string_view, Handler>> handlers)
        : slots_(shell_operations().size()) {
        for (const auto& [name, handler] : handlers) {
            const auto index = shell_operation_index(name);
            if (!index) fatal_stop("a shell handles an operation outside the operation table: " + std::string(name));
            if (slots_[*index]) fatal_stop("a shell handles an operation twice: " + std::string(name));
            slots_[*index] = handler;
        }
    }

    // The handler of `name`, or null when this shell does not carry it out.
    const Handler* find(std::string_view name) const {
        const auto index = shell_operation_index(name);
        return index && slots_[*index] ? &*slots_[*index] : nullptr;
    }

    // The names this shell carries out, in the table's order.
    std::vector<std::string_view> names() const {
        std::vector<std::string_view> out;
        const auto table = shell_operations();
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i]) out.push_back(table[i].name);
        }
        return out;
    }

    // How a shell answers a page's call of operation `name` from window `window_label`: the
    // policy's refusal, not_available_text for a granted operation without a handler here, or
    // the handler. The page's name is cut to `max_name_in_text` bytes in the texts.
    Result<const Handler*> judge(const CommandPolicy& policy, std::string_view name, std::string_view window_label,
                                 bool local_page, std::size_t max_name_in_text = std::string_view::npos) const {
        if (auto granted = policy.check(name, window_label, local_page); !granted) {
            return fail(policy_refusal(name.substr(0, max_name_in_text)));
        }
        if (const Handler* handler = find(name)) return handler;
        return fail(not_available_text(name.substr(0, max_name_in_text)));
    }

private:
    std::vector<std::optional<Handler>> slots_;
};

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

// The operations the headless shell carries out, in the table's order.
std::vector<std::string_view> headless_shell_operations();

}  // namespace tarnik
