#pragma once
// The tray icon on the Linux desktop: an AppIndicator (StatusNotifierItem) with the tray menu.
// Such an icon gets no pointer events: a click opens the menu, and the host's secondary
// activation (a middle click, where the host offers one) toggles the main window.
// Needs GTK initialised on the calling (main) thread; without a display the factory gives an
// icon that shows nothing and reports no tray host, so the program runs on without a tray.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/tray_icon.h"

namespace tarnik {

// `picture_dir`: where the pictures are written for the tray host to read (see
// default_tray_picture_dir()).
TrayFactory appindicator_tray_factory(std::filesystem::path picture_dir);

// "<user runtime dir>/tarnik-tray".
std::filesystem::path default_tray_picture_dir();

// For the desktop smoke test: activates the menu entry `id` of an icon made by the factory as
// a click would. False when the icon has no such entry (or shows no menu).
bool activate_tray_menu_entry(TrayIcon& icon, std::string_view id);
// The picture file the indicator currently shows, "" for an icon without a display.
std::string tray_icon_name(TrayIcon& icon);

}  // namespace tarnik
