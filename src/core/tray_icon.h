#pragma once
// The platform's tray icon as the tray controller drives it. Kept free of the window system
// so the desktop glue (platform/tray/) and test doubles both implement it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tray_model.h"
#include "common/result.h"

namespace tarnik {

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // True while a tray host shows the icon. Without one the program still runs; the main
    // window's close button then must not hide the only way back.
    virtual bool connected() const = 0;
    virtual void set_picture(TrayPicture picture) = 0;
    virtual void set_tooltip(const std::string& text) = 0;
};

struct TrayCallbacks {
    // A menu entry was chosen (its id). On the main loop.
    std::function<void(const std::string& id)> on_menu;
    // A pointer event on the icon itself, where the platform reports them. On the main loop.
    std::function<void(const TrayPointerEvent&)> on_pointer;
    // The platform's own form of the click that shows or hides the main window, where icons
    // get no pointer events: an indicator's secondary activation (a middle click). On the
    // main loop.
    std::function<void()> on_secondary_activate;
};

// Builds the icon "main-tray" with the given menu, the plain picture and the start tooltip.
using TrayFactory =
    std::function<Result<std::unique_ptr<TrayIcon>>(const std::vector<TrayMenuEntry>& menu, TrayCallbacks callbacks)>;

}  // namespace tarnik
