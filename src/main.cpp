/*
 * Turns the command line into options, then opens a window shell and hands the thread to it for
 * good. A usage error exits with 2 and a request for help with 0, both before a shell is opened.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/shells.h"
#include "common/fatal.h"
#include "common/log.h"

namespace tarnik {
namespace {

constexpr const char* kRunFailed = "error while running Tarnik";

Result<std::unique_ptr<WindowShell>> make_shell(const LaunchOptions& options) {
    if (options.shell == LaunchOptions::Shell::bridge) return open_bridge(options.bridge_address);
    auto desktop = open_desktop();
    if (desktop) return desktop;
    // Just these two errors lead to the bridge; another desktop error goes back to run(), which
    // prints it and stops.
    if (desktop.error() != kDesktopShellNotBuilt && desktop.error() != kNoDesktopDisplay) return desktop;
    // No display (a server, a CI machine): the same back end through the browser bridge.
    std::fprintf(stderr, "tarnik: %s: starting the browser bridge instead\n", desktop.error().c_str());
    return open_bridge(options.bridge_address);
}

[[noreturn]] void run(const LaunchOptions& options) {
    auto shell = make_shell(options);
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().c_str());
        fatal_stop(kRunFailed);
    }
    // Must not come back: returning from a [[noreturn]] function is undefined behaviour.
    run_in_shell(**shell);
}

}  // namespace
}  // namespace tarnik

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = tarnik::parse_command_line(args);
    if (!options) {
        std::fprintf(stderr, "tarnik: %s\n%s", options.error().c_str(), tarnik::kUsage);
        return 2;
    }
    if (options->help) {
        std::fputs(tarnik::kUsage, stdout);
        return 0;
    }
    tarnik::run(*options);
}
