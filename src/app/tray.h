#pragma once
// The tray controller: carries out what the tray model says for menu clicks, icon clicks, the
// unread badge and the update notice, and the main window's close button.
#include <cstdint>
#include <memory>
#include <string>

#include "core/app.h"
#include "core/tray_icon.h"

namespace tarnik {

class Tray {
public:
    explicit Tray(App& app) : app_(app) {}
    // Once, on the main loop, before any event reaches the tray.
    void attach(std::unique_ptr<TrayIcon> icon) { icon_ = std::move(icon); }

    // On the main loop.
    void on_menu(const std::string& id);
    void on_pointer(const TrayPointerEvent& event);
    // Toggles the main window, as a left click on an icon that reports pointer events does.
    void on_secondary_activate();
    bool host_connected() const { return icon_ && icon_->connected(); }
    TrayIcon* icon() const { return icon_.get(); }

    // From any thread: the change is carried out on the main loop; the later call wins.
    void set_unread(std::uint32_t count);
    void set_tooltip(std::string text);

private:
    void run(const TrayAction& action);
    void toggle_main();

    App& app_;
    std::unique_ptr<TrayIcon> icon_;
};

// Builds the tray with `factory` and installs it on the application (setup step). An error
// from the factory ends setup.
Status build_tray(App& app, const TrayFactory& factory);

// Shows "main", or the first window when it is gone, and focuses it.
void show_main_window(App& app);
// Calls a hook of the main window's page with a text argument; nothing without that window.
void call_main_window_hook(App& app, const std::string& hook, const Json& argument);
// After 200 ms of the application's clock: the settings hook and the "navigate" event.
void tray_open_settings(App& app);
// Total unread messages over all chats; no-op before the tray exists.
void set_tray_unread(App& app, std::uint32_t count);
// The close handler of "main": hide (or minimise without a tray host) instead of closing.
void install_main_window_handler(App& app);

}  // namespace tarnik
