#pragma once
// The allow-list of window-shell and plug-in operations that pages may invoke. The
// program's own IPC commands are not in it (the dispatcher routes those). Operations are
// named "<plug-in>.<operation>", e.g. "window.minimize" or "updater.check".
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tarnik {

// Which pages are granted an operation of the table.
enum class OperationGrant {
    local_pages,                // pages served from our own assets, in every window
    local_pages_debug_builds,   // the same, but only in builds that are not release builds
};

struct ShellOperation {
    std::string_view name;
    OperationGrant grant;
};

// Every operation pages may call, and its grant: the one list of them. The policy grants from
// it, and each window shell attaches its handlers to its rows by name (platform/shell/shell_ops.h).
std::span<const ShellOperation> shell_operations();
// The position of `name` in shell_operations(), or nothing for a name outside it.
std::optional<std::size_t> shell_operation_index(std::string_view name);

// Refusal text: "Command " + operation + " not allowed by ACL".
std::string policy_refusal(std::string_view operation);

struct Grant {
    bool local_only = true;                     // only pages served from our own assets
    std::vector<std::string> window_patterns;   // globs over window labels
};

class CommandPolicy {
public:
    // The built-in policy. `release_build` drops the developer-tools toggle.
    static CommandPolicy builtin(bool release_build);
    // The built-in policy of this build: a release (NDEBUG) build has no developer tools.
    static CommandPolicy builtin_for_this_build();

    // OK when a grant of `operation` matches the window label and the page origin.
    Status check(std::string_view operation, std::string_view window_label, bool local_page) const;

    bool allows_somewhere(std::string_view operation) const { return grants_.count(std::string(operation)) > 0; }
    std::size_t size() const { return grants_.size(); }
    const std::map<std::string, std::vector<Grant>, std::less<>>& grants() const { return grants_; }

private:
    std::map<std::string, std::vector<Grant>, std::less<>> grants_;
};

// Simple glob over window labels: '*' any run, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tarnik
