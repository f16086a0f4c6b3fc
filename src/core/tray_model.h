#pragma once
// The tray as data: its menu entries, what a click on each does, the texts of its tooltip and
// which picture it shows. No window system here, so all of it is testable without a display;
// app/tray.cpp carries the actions out and platform/tray/ draws them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.h"

namespace tarnik {

inline constexpr const char* kTrayId = "main-tray";

inline constexpr const char* kTrayStatusChangeEvent = "tray-status-change";
inline constexpr const char* kNavigateEvent = "navigate";
inline constexpr const char* kUpdateAvailableTrayEvent = "update-available-tray";

inline constexpr const char* kTooltipAtStart = "Tarnik";
inline constexpr const char* kTooltipNoUnread = "Tarnik Messenger";
inline constexpr const char* kTooltipUnread = "Tarnik — {} непрочитанных";
inline constexpr const char* kTooltipUpdate = "⬆ Доступно обновление v{}!";
inline constexpr const char* kTooltipUpdateNoVersion = "⬆ Доступно обновление!";

// Functions the main window's page may define for the tray to call (WindowShell::call_page_hook).
inline constexpr const char* kTrayStatusHook = "__trayStatus";
inline constexpr const char* kTrayNavigateHook = "__trayNavigate";

// One line of the menu; a separator has an empty id and text.
struct TrayMenuEntry {
    std::string_view id;
    std::string_view text;
    bool separator() const { return id.empty(); }
};

// The eleven entries, in menu order.
const std::vector<TrayMenuEntry>& tray_menu_entries();

struct TrayStatusItem {
    std::string_view id;      // "status_dnd"
    std::string_view status;  // "dnd", also what the main window's status hook is called with
};
const std::vector<TrayStatusItem>& tray_status_items();
std::optional<TrayStatusItem> tray_status_item(std::string_view id);

enum class TrayPicture { plain, unread };

struct TrayBadge {
    TrayPicture picture;
    std::string tooltip;
};
// What the tray shows for the total unread count.
TrayBadge tray_unread_badge(std::uint32_t count);
// The tooltip that announces an update (`version` may be empty).
std::string tray_update_tooltip(const std::string& version);

// What a menu click does, in order.
struct TrayAction {
    enum class Kind {
        show_main,       // show and focus the main window
        quit,            // end the program with exit code 0
        page_hook,       // call the main window's page hook `text` with the string `payload`
        emit,            // send event `text` with `payload` to every window
        open_settings,   // after a short pause: the settings hook and the "navigate" event
    };
    Kind kind;
    std::string text;
    Json payload;
};
std::vector<TrayAction> tray_menu_actions(std::string_view id);
// What tray_open_settings does once its pause is over.
std::vector<TrayAction> tray_settings_actions();

// A pointer event on the tray icon, as far as the tray cares.
struct TrayPointerEvent {
    enum class Button { left, right, middle };
    enum class Kind { press, release, double_click, enter, move, leave };
    Button button;
    Kind kind;
};
// Only a left click, at its release, toggles the main window.
bool tray_icon_toggles_main(const TrayPointerEvent& event);

// What the main-window toggle does, given whether the window exists and is visible
// (std::nullopt: asking failed).
enum class MainToggle { show_main_fallback, hide, show_and_focus };
MainToggle main_window_toggle(bool main_exists, std::optional<bool> visible);

// What closing the main window does. With a tray icon shown by a tray host it only hides the
// window; with none, hiding would leave the user no way back, so it is minimised instead.
enum class MainClose { hide, minimize };
MainClose main_window_close(bool tray_host_connected);

}  // namespace tarnik
