#pragma once
// The window shells the program can run under. A shell that is not part of this build
// answers with its "not built" text (src/app/shells.cpp, src/app/CMakeLists.txt).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/window_shell.h"
#include "common/result.h"

namespace tarnik {

inline constexpr const char* kDesktopShellNotBuilt = "desktop shell not built";
inline constexpr const char* kBridgeShellNotBuilt = "bridge shell not built";
// The desktop shell found no display to open its windows on.
inline constexpr const char* kNoDesktopDisplay = "cannot open a display";

// The headless browser bridge on HOST:PORT (loopback only; port 0 = any free port).
Result<std::unique_ptr<WindowShell>> open_bridge(const std::string& host_port);

// The GTK + WebKitGTK desktop shell. `probe_scripts` go into every page after the page
// interface (the window tests' only way into a page); the program passes none.
Result<std::unique_ptr<WindowShell>> open_desktop(std::vector<std::string> probe_scripts = {});

// What stands between a shell and the command dispatcher: the dispatcher itself, or a
// window test's handler in front of it.
using IpcFront = std::function<IpcHandler&(IpcHandler& dispatcher)>;

// Runs the program's back end behind `shell` until the shell's loop ends, then ends the
// process with the loop's exit code. Background tasks and the outbox thread still hold the
// application handle, so the process ends before anything built here is destroyed under
// them; nothing is saved at exit.
[[noreturn]] void run_in_shell(WindowShell& shell, const IpcFront& front = nullptr);

}  // namespace tarnik
