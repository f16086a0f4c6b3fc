#pragma once
// The allow-list of window-shell and plug-in operations that pages may invoke. The
// program's own IPC commands are not in it (the dispatcher routes those). Operations are
// named "<plug-in>.<operation>", e.g. "window.minimize" or "updater.check".
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tarnik {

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
