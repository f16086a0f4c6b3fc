#pragma once
// The desktop window shell: GTK 3 windows with a WebKitGTK view each, the program's own
// URI scheme serving the built-in assets, the IPC bridge and the plug-ins (notifications,
// shell-open, updater, process).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/window_shell.h"
#include "common/result.h"
#include "config/app_manifest.h"
#include "platform/media/peer_connection.h"

namespace tarnik {

inline constexpr std::string_view kNoDisplay = "cannot open a display";
inline constexpr std::string_view kNotOurPage = "Commands are answered only for the program's own pages";
inline constexpr std::string_view kNoSuchWindow = "window not found";
inline constexpr std::string_view kWindowExists = "a window with this label already exists";
// Scheme of the built-in assets: pages load from tarnik://localhost/index.html.
inline constexpr std::string_view kAssetScheme = "tarnik";

struct GtkShellOptions {
    // Persistent web storage (local storage, caches) lives under this directory.
    std::filesystem::path data_dir;
    // Where the page of window "main" is loaded from when not from the manifest (tests).
    std::string main_url_override;
    // Scripts added after the page interface to every page, at document start: the probes of
    // the window tests, which have no other way into a page. The program adds none.
    std::vector<std::string> probe_scripts;
    // Hands a link that passed the shell-open rules to the system; empty: the desktop's
    // default handler. The window tests record the links here instead of starting programs.
    std::function<Status(const std::string& target)> system_opener;
    // The engine's stand-in camera and microphone instead of the machine's devices (the window
    // tests, which run where there are none). The program uses the real ones.
    bool stand_in_capture_devices = false;
    // The call engine for pages whose web engine has no WebRTC of its own (its stand-in is
    // injected with it); none: the pages get no stand-in.
    std::optional<media::MediaDevices> call_engine;
};

// The operations of the table (config/command_policy.h) that this shell carries out; every
// other granted one is answered as not available here. Needs no display.
std::vector<std::string_view> gtk_shell_operations();

// Needs a display: fails with kNoDisplay when GTK cannot start, so the caller can fall back
// to the browser bridge. The context must outlive the shell.
Result<std::unique_ptr<WindowShell>> make_gtk_shell(const GeneratedContext& context, GtkShellOptions options);

}  // namespace tarnik
