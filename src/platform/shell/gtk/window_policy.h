#pragma once
// What the desktop window lets a page do besides running in it: where its frames may go,
// what becomes of a request for a new window, and which permissions the page is given.
// The window's signal handlers ask these functions; they hold no GTK state themselves.
#include <string_view>

namespace tarnik {

// The origin of the built-in pages: tarnik://localhost/index.html and the rest.
inline constexpr std::string_view kOwnOrigin = "tarnik://localhost";

// A page served from the built-in assets (the origin followed by a path).
bool is_own_page(std::string_view uri);

// A blob made by one of our own pages ("blob:tarnik://localhost/<id>"): the form in which
// the page offers bytes to save as a file.
bool is_own_blob(std::string_view uri);

enum class NavigationVerdict {
    load,            // one of our pages, or the empty page a new view starts with
    save_as_file,    // bytes of our own page, saved to the download folder and never shown
    hand_to_system,  // a link the user opened "in a new window": to the shell-open rules
    refuse,
};

struct NavigationRequest {
    std::string_view uri;
    bool new_window = false;   // the page asked for another window (target=_blank, window.open)
    bool link_click = false;   // it came from activating a link element
};

// Nothing but our own pages is ever shown in a window, and no page opens a window: windows
// are made by the native side alone. A link activated with target "_blank" is what the
// page's rules mean for "open outside", so it goes to the system opener, whose own pattern
// still decides; a script's window.open goes nowhere.
NavigationVerdict decide_navigation(const NavigationRequest& request);

enum class PermissionKind {
    camera_or_microphone,
    screen,  // capture of the screen or a window
    other,   // location, web notifications, pointer lock, storage access, …
};

// Camera and microphone go only to our own pages; everything else is refused. The pages
// ask for the microphone and camera only from a press of the user's (recording, a call),
// so a grant here follows the user's own request. Notifications go through the program's
// own command, never through the engine's.
bool grant_permission(PermissionKind kind, std::string_view page_uri);

}  // namespace tarnik
