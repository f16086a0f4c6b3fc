#include "platform/shell/shell_ops.h"

#include <array>
#include <utility>

namespace tarnik {
namespace {

constexpr std::array<std::pair<std::string_view, ShellOp>, 5> kOps{{
    {"shell:window.minimize", ShellOp::window_minimize},
    {"shell:window.toggle_maximize", ShellOp::window_toggle_maximize},
    {"shell:window.close", ShellOp::window_close},
    {"shell:window.start_dragging", ShellOp::window_start_dragging},
    {"shell:app.version", ShellOp::app_version},
}};

constexpr std::string_view kNotAllowedHead = "Command ";
constexpr std::string_view kNotAllowedTail = " not allowed by ACL";

}  // namespace

Result<ShellOp> parse_shell_op(std::string_view command) {
    for (const auto& [name, op] : kOps) {
        if (name == command) return op;
    }
    std::string text(kNotAllowedHead);
    // The name comes from the page: keep the refusal short whatever it sent.
    // The operation's name is what follows the transport prefix, as in the desktop shell's
    // command policy.
    text += command.substr(is_shell_op(command) ? kShellOpPrefix.size() : 0, 128);
    text += kNotAllowedTail;
    return fail(std::move(text));
}

}  // namespace tarnik
