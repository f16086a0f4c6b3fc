#pragma once
// The window shells the program can run under. A shell that is not part of this build
// answers with its "not built" text (src/app/shells.cpp, src/app/CMakeLists.txt).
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

}  // namespace tarnik
