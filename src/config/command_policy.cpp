#include "config/command_policy.h"

#include <initializer_list>

namespace tarnik {

namespace {

// Every operation pages may call, by plug-in. Two grants of the full list are left out on
// purpose: creating an image from an arbitrary file path (the interface never does; it
// would let a page read any image file the user can read), and the developer-tools toggle
// in release builds.
constexpr std::string_view kAllowed[] = {
    // application
    "app.bundle_type", "app.identifier", "app.name", "app.version", "app.shell_version",
    "app.register_listener", "app.remove_listener",
    // events
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    // images (not image.from_path)
    "image.from_bytes", "image.new", "image.rgba", "image.size",
    // menus
    "menu.new", "menu.create_default", "menu.get", "menu.items", "menu.append", "menu.prepend",
    "menu.insert", "menu.remove", "menu.remove_at", "menu.text", "menu.set_text", "menu.set_icon",
    "menu.set_accelerator", "menu.is_checked", "menu.set_checked", "menu.is_enabled",
    "menu.set_enabled", "menu.popup", "menu.set_as_app_menu", "menu.set_as_window_menu",
    "menu.set_as_windows_menu", "menu.set_as_help_menu",
    // notifications
    "notification.show", "notification.notify", "notification.batch", "notification.cancel",
    "notification.get_active", "notification.get_pending", "notification.remove_active",
    "notification.is_permission_granted", "notification.check_permissions",
    "notification.request_permission", "notification.permission_state",
    "notification.create_channel", "notification.delete_channel", "notification.list_channels",
    "notification.register_action_types", "notification.register_listener",
    // paths
    "path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join",
    "path.normalize", "path.resolve", "path.resolve_directory",
    // process
    "process.exit", "process.restart",
    // resources
    "resources.close",
    // shell-open
    "shell.open",
    // tray
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
    "tray.set_menu", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path", "tray.set_title",
    "tray.set_tooltip", "tray.set_visible",
    // updater
    "updater.check", "updater.download", "updater.install", "updater.download_and_install",
    // webviews (the developer-tools toggle is added for debug builds only)
    "webview.get_all_webviews", "webview.position", "webview.size",
    // windows: the custom title bar's controls, then read-only queries
    "window.close", "window.minimize", "window.toggle_maximize", "window.internal_toggle_maximize",
    "window.start_dragging", "window.start_resize_dragging",
    "window.get_all_windows", "window.available_monitors", "window.primary_monitor",
    "window.monitor_from_point", "window.current_monitor", "window.cursor_position",
    "window.inner_position", "window.outer_position", "window.inner_size", "window.outer_size",
    "window.scale_factor", "window.theme", "window.title", "window.is_always_on_top",
    "window.is_closable", "window.is_decorated", "window.is_enabled", "window.is_focused",
    "window.is_fullscreen", "window.is_maximizable", "window.is_maximized", "window.is_minimizable",
    "window.is_minimized", "window.is_resizable", "window.is_visible",
};

constexpr std::string_view kDevtoolsToggle = "webview.toggle_devtools";

}  // namespace

std::string policy_refusal(std::string_view operation) {
    return "Command " + std::string(operation) + " not allowed by ACL";
}

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

CommandPolicy CommandPolicy::builtin_for_this_build() {
#ifdef NDEBUG
    return builtin(true);
#else
    return builtin(false);
#endif
}

CommandPolicy CommandPolicy::builtin(bool release_build) {
    CommandPolicy policy;
    const Grant every_local_window{true, {"*"}};
    for (auto op : kAllowed) policy.grants_[std::string(op)].push_back(every_local_window);
    if (!release_build) policy.grants_[std::string(kDevtoolsToggle)].push_back(every_local_window);
    return policy;
}

Status CommandPolicy::check(std::string_view operation, std::string_view window_label, bool local_page) const {
    auto it = grants_.find(operation);
    if (it != grants_.end()) {
        for (const auto& grant : it->second) {
            if (grant.local_only && !local_page) continue;
            for (const auto& pattern : grant.window_patterns) {
                if (glob_match(pattern, window_label)) return {};
            }
        }
    }
    return fail(policy_refusal(operation));
}

}  // namespace tarnik
