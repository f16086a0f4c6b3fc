#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/async_runtime.h"
#include "app/cli.h"
#include "app/commands.h"
#include "core/dispatcher.h"
#include "app/setup.h"
#include "app/setup_hooks.h"
#include "app/shells.h"
#include "common/clock.h"
#include "common/fatal.h"
#include "common/log.h"
#include "core/credential_store.h"

namespace tarnik {
namespace {

constexpr const char* kRunFailed = "error while running Tarnik";

Result<std::unique_ptr<WindowShell>> make_shell(const LaunchOptions& options) {
    if (options.shell == LaunchOptions::Shell::bridge) return open_bridge(options.bridge_address);
    auto desktop = open_desktop();
    if (desktop) return desktop;
    if (desktop.error() != kDesktopShellNotBuilt && desktop.error() != kNoDesktopDisplay) return desktop;
    // No display (a server, a CI machine): the same back end through the browser bridge.
    std::fprintf(stderr, "tarnik: %s: starting the browser bridge instead\n", desktop.error().c_str());
    return open_bridge(options.bridge_address);
}

int run(const LaunchOptions& options) {
    auto shell = make_shell(options);
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().c_str());
        fatal_stop(kRunFailed);
    }
    AsyncRuntime runtime;
    auto credentials = make_secret_service_store();
    App app(**shell, runtime, system_clock(), *credentials, resolve_data_dir(), make_setup_hooks());
    CommandTable table;
    register_all_commands(table);
    CommandDispatcher dispatcher(app, table);
    (*shell)->set_ipc_handler(&dispatcher);
    int code = (*shell)->run([&app] { return setup_app(app); });
    // Background tasks and the outbox thread still hold the application handle: end the
    // process before the locals above are destroyed under them. Nothing is saved at exit.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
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
    int code = tarnik::run(*options);
    // Background tasks and the outbox thread still hold the application handle: end the
    // process here instead of unwinding what they use. Nothing is saved at exit.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
