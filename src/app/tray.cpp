/*
 * Turns tray input into window and page actions: a menu id maps to a list of actions that run()
 * carries out in turn, while clicks end in toggle_main(). Badge and tooltip changes may come from
 * other threads, so they are posted to the main loop, where the icon is touched. build_tray()
 * attaches the icon before it installs the tray, so set_tray_unread() finds either no tray or a
 * complete one.
 */
#include "app/tray.h"

#include <chrono>

#include "app/setup.h"
#include "common/log.h"

namespace tarnik {

void Tray::run(const TrayAction& action) {
    using K = TrayAction::Kind;
    switch (action.kind) {
    case K::show_main:
        show_main_window(app_);
        break;
    case K::quit:
        app_.shell().exit(0);
        break;
    case K::page_hook:
        call_main_window_hook(app_, action.text, action.payload);
        break;
    case K::emit:
        app_.events().emit(action.text, action.payload);
        break;
    // tray_open_settings() carries out page_hook and emit entries and passes over other kinds, so
    // an open_settings entry in its list cannot start a loop.
    case K::open_settings:
        tray_open_settings(app_);
        break;
    }
}

void Tray::on_menu(const std::string& id) {
    for (const auto& action : tray_menu_actions(id)) run(action);
}

void Tray::on_pointer(const TrayPointerEvent& event) {
    if (tray_icon_toggles_main(event)) toggle_main();
}

void Tray::on_secondary_activate() { toggle_main(); }

void Tray::toggle_main() {
    auto& shell = app_.shell();
    const bool exists = shell.has_window(std::string(kMainWindow));
    // Visibility is asked only of an existing window; std::nullopt keeps a missing window distinct
    // from a hidden one.
    switch (main_window_toggle(exists, exists ? shell.is_window_visible(std::string(kMainWindow)) : std::nullopt)) {
    case MainToggle::show_main_fallback:
        show_main_window(app_);
        break;
    case MainToggle::hide:
        shell.hide_window(std::string(kMainWindow));
        break;
    case MainToggle::show_and_focus:
        shell.show_window(std::string(kMainWindow));
        shell.focus_window(std::string(kMainWindow));
        break;
    }
}

void Tray::set_unread(std::uint32_t count) {
    // The posted work captures `this`, so the tray has to outlive whatever is still queued on the
    // loop.
    app_.shell().post([this, count] {
        if (!icon_) return;
        auto badge = tray_unread_badge(count);
        icon_->set_picture(badge.picture);
        icon_->set_tooltip(badge.tooltip);
    });
}

void Tray::set_tooltip(std::string text) {
    app_.shell().post([this, text = std::move(text)] {
        if (icon_) icon_->set_tooltip(text);
    });
}

Status build_tray(App& app, const TrayFactory& factory) {
    auto tray = std::make_shared<Tray>(app);
    TrayCallbacks callbacks;
    // A raw pointer, because the tray owns the icon: a shared pointer inside the icon's callbacks
    // would keep both alive for good.
    Tray* raw = tray.get();
    callbacks.on_menu = [raw](const std::string& id) { raw->on_menu(id); };
    callbacks.on_pointer = [raw](const TrayPointerEvent& e) { raw->on_pointer(e); };
    callbacks.on_secondary_activate = [raw] { raw->on_secondary_activate(); };
    // A factory error returns here, before install_tray(), and the half-built tray is dropped.
    TARNIK_TRY_ASSIGN(auto icon, factory(tray_menu_entries(), std::move(callbacks)));
    tray->attach(std::move(icon));
    if (!tray->host_connected()) log::app().info("tray: no tray host shows the icon yet");
    app.install_tray(std::move(tray));
    return {};
}

void show_main_window(App& app) {
    auto& shell = app.shell();
    std::string label = std::string(kMainWindow);
    if (!shell.has_window(label)) {
        auto labels = shell.window_labels();
        if (labels.empty()) return;
        label = labels.front();
    }
    shell.show_window(label);
    shell.focus_window(label);
}

void call_main_window_hook(App& app, const std::string& hook, const Json& argument) {
    if (!app.shell().has_window(std::string(kMainWindow))) return;
    // The hook takes text, so a payload that is not a JSON string arrives as an empty one.
    app.shell().call_page_hook(std::string(kMainWindow), hook, argument.is_string() ? argument.get<std::string>() : "");
}

void tray_open_settings(App& app) {
    // The timer function runs on the clock's thread and must not block there; the inner post moves
    // the window work to the main loop.
    app.clock().call_after(std::chrono::milliseconds(200), [&app] {
        app.shell().post([&app] {
            for (const auto& action : tray_settings_actions()) {
                if (action.kind == TrayAction::Kind::page_hook) call_main_window_hook(app, action.text, action.payload);
                if (action.kind == TrayAction::Kind::emit) app.events().emit(action.text, action.payload);
            }
        });
    });
}

void set_tray_unread(App& app, std::uint32_t count) {
    if (Tray* tray = app.tray()) tray->set_unread(count);
}

void install_main_window_handler(App& app) {
    app.shell().set_close_handler(std::string(kMainWindow), [&app] {
        // Asked at each close rather than once, since a tray host may come or go while the program
        // runs.
        const bool host = app.tray() && app.tray()->host_connected();
        if (main_window_close(host) == MainClose::hide) {
            app.shell().hide_window(std::string(kMainWindow));
        } else {
            app.shell().minimize_window(std::string(kMainWindow));
        }
        return true;
    });
}

}  // namespace tarnik
