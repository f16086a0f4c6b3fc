#include "platform/shell/shell_ops.h"

#include "config/app_manifest.h"

namespace tarnik {
namespace {

// The headless shell's handlers: each row names the operation it carries out.
const ShellOpHandlers<ShellOp>& headless_ops() {
    static const ShellOpHandlers<ShellOp> ops{
        {"window.minimize", ShellOp::window_minimize},
        {"window.toggle_maximize", ShellOp::window_toggle_maximize},
        {"window.close", ShellOp::window_close},
        {"window.start_dragging", ShellOp::window_start_dragging},
        {"window.is_maximized", ShellOp::window_is_maximized},
        {"app.version", ShellOp::app_version},
        {"app.name", ShellOp::app_name},
        {"notification.notify", ShellOp::notification_notify},
        {"shell.open", ShellOp::shell_open},
        {"updater.check", ShellOp::updater_check},
        {"updater.download_and_install", ShellOp::updater_download_and_install},
        {"process.exit", ShellOp::process_exit},
        {"process.restart", ShellOp::process_restart},
    };
    return ops;
}

// The name comes from the page: keep the texts short whatever it sent.
constexpr std::size_t kMaxNameInText = 128;

// Without an update offered by a check, there is nothing to install.
constexpr std::string_view kNothingToInstall = "no update has been offered";
constexpr std::string_view kCannotRestart = "restart failed";

const CommandPolicy& policy() {
    static const CommandPolicy built_in = CommandPolicy::builtin_for_this_build();
    return built_in;
}

}  // namespace

std::string not_available_text(std::string_view operation) {
    return "Command " + std::string(operation) + std::string(kNotAvailable);
}

Result<ShellOp> parse_shell_op(std::string_view command, std::string_view window_label) {
    // The operation's name is what follows the transport prefix, as in the desktop shell.
    const std::string_view name = command.substr(is_shell_op(command) ? kShellOpPrefix.size() : 0);
    TARNIK_TRY_ASSIGN(auto op, headless_ops().judge(policy(), name, window_label, /*local_page=*/true, kMaxNameInText));
    return *op;
}

std::vector<std::string_view> headless_shell_operations() { return headless_ops().names(); }

HeadlessAnswer answer_headless(ShellOp op, const nlohmann::json& args) {
    using nlohmann::json;
    switch (op) {
    case ShellOp::window_minimize: return {json(), "minimise", std::nullopt};
    case ShellOp::window_toggle_maximize: return {json(), "toggle maximise", std::nullopt};
    case ShellOp::window_close: return {json(), "close (hide)", std::nullopt};
    case ShellOp::window_start_dragging: return {json(), "drag", std::nullopt};
    // Nothing here is ever maximised.
    case ShellOp::window_is_maximized: return {json(false), "", std::nullopt};
    case ShellOp::app_version: return {json(std::string(kPackageVersion)), "", std::nullopt};
    case ShellOp::app_name: return {json(std::string(kProductName)), "", std::nullopt};
    // There is no desktop to show it on or to open a link with; the page goes on as after a
    // shown notification or an opened link. Neither the text nor the link is logged.
    case ShellOp::notification_notify: return {json(), "show a notification", std::nullopt};
    case ShellOp::shell_open: return {json(), "open a link", std::nullopt};
    // This shell installs nothing, so it offers no update.
    case ShellOp::updater_check: return {json(), "", std::nullopt};
    case ShellOp::updater_download_and_install: return {fail(std::string(kNothingToInstall)), "", std::nullopt};
    case ShellOp::process_exit: {
        auto code = args.find("code");
        const bool given = code != args.end() && code->is_number_integer();
        return {json(), "", given ? code->get<int>() : 0};
    }
    case ShellOp::process_restart: return {fail(std::string(kCannotRestart)), "", std::nullopt};
    }
    return {fail(not_available_text("?")), "", std::nullopt};
}

}  // namespace tarnik
