/*
 * Decides which shell operations a page may invoke. One constant table lists the operations;
 * building a policy turns its rows into grants keyed by operation name, and a check looks the name
 * up, then tests page origin and window label against each grant. Anything that no grant matches
 * is refused, so a name absent from the table is denied by default. The table is also exposed by
 * position, so that other code can line its own data up with the rows.
 */
#include "config/command_policy.h"

#include <iterator>

namespace tarnik {

namespace {

// Every operation pages may call, by plug-in. Two grants of the full list are left out on
// purpose: creating an image from an arbitrary file path (the interface never does; it
// would let a page read any image file the user can read), and the developer-tools toggle
// in release builds.
constexpr OperationGrant kLocal = OperationGrant::local_pages;
// A new row takes effect at once for local pages in every window, because the policy is built
// straight from this list. Positions shift when a row is inserted, so an index holds only within
// one build.
constexpr ShellOperation kOperations[] = {
    // application
    {"app.bundle_type", kLocal},
    {"app.identifier", kLocal},
    {"app.name", kLocal},
    {"app.version", kLocal},
    {"app.shell_version", kLocal},
    {"app.register_listener", kLocal},
    {"app.remove_listener", kLocal},
    // events
    {"event.emit", kLocal},
    {"event.emit_to", kLocal},
    {"event.listen", kLocal},
    {"event.unlisten", kLocal},
    // images (not image.from_path)
    {"image.from_bytes", kLocal},
    {"image.new", kLocal},
    {"image.rgba", kLocal},
    {"image.size", kLocal},
    // menus
    {"menu.new", kLocal},
    {"menu.create_default", kLocal},
    {"menu.get", kLocal},
    {"menu.items", kLocal},
    {"menu.append", kLocal},
    {"menu.prepend", kLocal},
    {"menu.insert", kLocal},
    {"menu.remove", kLocal},
    {"menu.remove_at", kLocal},
    {"menu.text", kLocal},
    {"menu.set_text", kLocal},
    {"menu.set_icon", kLocal},
    {"menu.set_accelerator", kLocal},
    {"menu.is_checked", kLocal},
    {"menu.set_checked", kLocal},
    {"menu.is_enabled", kLocal},
    {"menu.set_enabled", kLocal},
    {"menu.popup", kLocal},
    {"menu.set_as_app_menu", kLocal},
    {"menu.set_as_window_menu", kLocal},
    {"menu.set_as_windows_menu", kLocal},
    {"menu.set_as_help_menu", kLocal},
    // notifications
    {"notification.show", kLocal},
    {"notification.notify", kLocal},
    {"notification.batch", kLocal},
    {"notification.cancel", kLocal},
    {"notification.get_active", kLocal},
    {"notification.get_pending", kLocal},
    {"notification.remove_active", kLocal},
    {"notification.is_permission_granted", kLocal},
    {"notification.check_permissions", kLocal},
    {"notification.request_permission", kLocal},
    {"notification.permission_state", kLocal},
    {"notification.create_channel", kLocal},
    {"notification.delete_channel", kLocal},
    {"notification.list_channels", kLocal},
    {"notification.register_action_types", kLocal},
    {"notification.register_listener", kLocal},
    // paths
    {"path.basename", kLocal},
    {"path.dirname", kLocal},
    {"path.extname", kLocal},
    {"path.is_absolute", kLocal},
    {"path.join", kLocal},
    {"path.normalize", kLocal},
    {"path.resolve", kLocal},
    {"path.resolve_directory", kLocal},
    // process
    {"process.exit", kLocal},
    {"process.restart", kLocal},
    // resources
    {"resources.close", kLocal},
    // shell-open
    {"shell.open", kLocal},
    // tray
    {"tray.new", kLocal},
    {"tray.get_by_id", kLocal},
    {"tray.remove_by_id", kLocal},
    {"tray.set_icon", kLocal},
    {"tray.set_icon_as_template", kLocal},
    {"tray.set_menu", kLocal},
    {"tray.set_show_menu_on_left_click", kLocal},
    {"tray.set_temp_dir_path", kLocal},
    {"tray.set_title", kLocal},
    {"tray.set_tooltip", kLocal},
    {"tray.set_visible", kLocal},
    // updater
    {"updater.check", kLocal},
    {"updater.download", kLocal},
    {"updater.install", kLocal},
    {"updater.download_and_install", kLocal},
    // webviews (the developer-tools toggle in debug builds only)
    {"webview.get_all_webviews", kLocal},
    {"webview.position", kLocal},
    {"webview.size", kLocal},
    {"webview.toggle_devtools", OperationGrant::local_pages_debug_builds},
    // windows: the custom title bar's controls, then read-only queries
    {"window.close", kLocal},
    {"window.minimize", kLocal},
    {"window.toggle_maximize", kLocal},
    {"window.internal_toggle_maximize", kLocal},
    {"window.start_dragging", kLocal},
    {"window.start_resize_dragging", kLocal},
    {"window.get_all_windows", kLocal},
    {"window.available_monitors", kLocal},
    {"window.primary_monitor", kLocal},
    {"window.monitor_from_point", kLocal},
    {"window.current_monitor", kLocal},
    {"window.cursor_position", kLocal},
    {"window.inner_position", kLocal},
    {"window.outer_position", kLocal},
    {"window.inner_size", kLocal},
    {"window.outer_size", kLocal},
    {"window.scale_factor", kLocal},
    {"window.theme", kLocal},
    {"window.title", kLocal},
    {"window.is_always_on_top", kLocal},
    {"window.is_closable", kLocal},
    {"window.is_decorated", kLocal},
    {"window.is_enabled", kLocal},
    {"window.is_focused", kLocal},
    {"window.is_fullscreen", kLocal},
    {"window.is_maximizable", kLocal},
    {"window.is_maximized", kLocal},
    {"window.is_minimizable", kLocal},
    {"window.is_minimized", kLocal},
    {"window.is_resizable", kLocal},
    {"window.is_visible", kLocal},
};

}  // namespace

std::span<const ShellOperation> shell_operations() { return kOperations; }

// Linear scan in table order; the result indexes the span from shell_operations(). An unknown name
// gives nullopt, which must be tested before use, since 0 is a valid position.
std::optional<std::size_t> shell_operation_index(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kOperations); ++i) {
        if (kOperations[i].name == name) return i;
    }
    return std::nullopt;
}

std::string policy_refusal(std::string_view operation) {
    return "Command " + std::string(operation) + " not allowed by ACL";
}

// Greedy matching that remembers only the latest '*' and needs no recursion. The whole text must
// match, not just a part. For "*ab" on "aab", the star first takes nothing and 'a' matches, then
// 'b' fails against the second 'a'; the star grows by one character and "ab" matches the rest.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out matching nothing: star records where to resume in the pattern,
            // mark where its run ends in the text.
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star swallows one more character and the pattern restarts
            // just behind it. Since mark only moves forward, the loop ends.
            p = star + 1;
            t = ++mark;
        } else {
            // With no star seen yet there is nothing to stretch, so the mismatch is final.
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Text is used up, so leftover pattern is acceptable only if it was all stars, skipped just
    // above. That is why "*" also matches an empty label.
    return p == pattern.size();
}

CommandPolicy CommandPolicy::builtin_for_this_build() {
#ifdef NDEBUG
    // NDEBUG is read when this source file is compiled, so the choice is fixed for the build and
    // cannot change at run time.
    return builtin(true);
#else
    return builtin(false);
#endif
}

CommandPolicy CommandPolicy::builtin(bool release_build) {
    CommandPolicy policy;
    // The first field is local_only, the second the label patterns: any window qualifies, but only
    // for local pages.
    const Grant every_local_window{true, {"*"}};
    for (const auto& op : kOperations) {
        // Skipping the row leaves the name without a key, so allows_somewhere() and size() also
        // treat the operation as absent in release builds.
        if (op.grant == OperationGrant::local_pages_debug_builds && release_build) continue;
        policy.grants_[std::string(op.name)].push_back(every_local_window);
    }
    return policy;
}

Status CommandPolicy::check(std::string_view operation, std::string_view window_label, bool local_page) const {
    // The map's transparent std::less<> comparator lets the string_view be looked up without
    // building a std::string.
    auto it = grants_.find(operation);
    if (it != grants_.end()) {
        for (const auto& grant : it->second) {
            // A grant that does not fit the origin is passed over, not treated as a refusal; a
            // later grant may still allow the call.
            if (grant.local_only && !local_page) continue;
            for (const auto& pattern : grant.window_patterns) {
                if (glob_match(pattern, window_label)) return {};
            }
        }
    }
    // Unknown operation, wrong origin and unmatched label all end here with the same text, so the
    // message does not tell which test failed.
    return fail(policy_refusal(operation));
}

}  // namespace tarnik
