/*
 * Decides what the tray shows and does, as plain values that other code draws or carries out. Menu
 * ids tie the parts together: an id from the entry list comes back to tray_menu_actions, which
 * looks the status ids up in a second table and answers with an ordered list of actions.
 */
#include "core/tray_model.h"

#include "core/command_table.h"

namespace tarnik {

const std::vector<TrayMenuEntry>& tray_menu_entries() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the views in it point at string literals.
    static const std::vector<TrayMenuEntry> entries{
        {"open", "Открыть Tarnik"},
        {"", ""},
        {"status_online", "🟢 В сети"},
        {"status_away", "🟡 Отошёл"},
        {"status_na", "🟣 Недоступен"},
        {"status_dnd", "🔴 Не беспокоить"},
        {"status_invis", "⚫ Невидимка"},
        {"", ""},
        {"settings", "⚙ Настройки"},
        {"", ""},
        {"quit", "✕ Выход"},
    };
    return entries;
}

const std::vector<TrayStatusItem>& tray_status_items() {
    // The ids must equal those in the menu, or a click on that entry finds no action. Id and
    // status may differ in more than the prefix: "status_invis" stands for "invisible".
    static const std::vector<TrayStatusItem> items{
        {"status_online", "online"},
        {"status_away", "away"},
        {"status_na", "na"},
        {"status_dnd", "dnd"},
        {"status_invis", "invisible"},
    };
    return items;
}

std::optional<TrayStatusItem> tray_status_item(std::string_view id) {
    for (const auto& item : tray_status_items())
        if (item.id == id) return item;
    return std::nullopt;
}

TrayBadge tray_unread_badge(std::uint32_t count) {
    if (count == 0) return {TrayPicture::plain, kTooltipNoUnread};
    return {TrayPicture::unread, format_text(kTooltipUnread, {std::to_string(count)})};
}

std::string tray_update_tooltip(const std::string& version) {
    if (version.empty()) return kTooltipUpdateNoVersion;
    return format_text(kTooltipUpdate, {version});
}

std::vector<TrayAction> tray_menu_actions(std::string_view id) {
    using K = TrayAction::Kind;
    if (id == "open") return {{K::show_main, {}, {}}};
    if (id == "quit") return {{K::quit, {}, {}}};
    if (id == "settings") return {{K::show_main, {}, {}}, {K::open_settings, {}, {}}};
    if (auto item = tray_status_item(id)) {
        // The page hook and the event carry the same status, so "status_dnd" gives both the
        // payload "dnd", hook first.
        return {{K::page_hook, kTrayStatusHook, Json(std::string(item->status))},
                {K::emit, kTrayStatusChangeEvent, Json(std::string(item->status))}};
    }
    // Unknown ids and a separator's empty id end here with nothing to do.
    return {};
}

std::vector<TrayAction> tray_settings_actions() {
    using K = TrayAction::Kind;
    return {{K::page_hook, kTrayNavigateHook, Json("settings")}, {K::emit, kNavigateEvent, Json("settings")}};
}

bool tray_icon_toggles_main(const TrayPointerEvent& event) {
    // Reacting to the release alone makes a press and release pair toggle the window once, not
    // twice.
    return event.button == TrayPointerEvent::Button::left && event.kind == TrayPointerEvent::Kind::release;
}

MainToggle main_window_toggle(bool main_exists, std::optional<bool> visible) {
    if (!main_exists) return MainToggle::show_main_fallback;
    // A failed visibility query counts as not visible, so in doubt the window is brought up, not
    // hidden.
    if (visible.value_or(false)) return MainToggle::hide;
    return MainToggle::show_and_focus;
}

MainClose main_window_close(bool tray_host_connected) {
    return tray_host_connected ? MainClose::hide : MainClose::minimize;
}

}  // namespace tarnik
