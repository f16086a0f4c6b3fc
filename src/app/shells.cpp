// Which shells this build carries is decided in src/CMakeLists.txt: it defines
// TARNIK_HAVE_BRIDGE_SHELL when the target tarnik_bridge_shell exists, and
// TARNIK_HAVE_DESKTOP_SHELL when tarnik_gtk_shell does.
#include "app/shells.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/commands.h"
#include "app/setup.h"
#include "app/setup_hooks.h"
#include "common/clock.h"
#include "core/app.h"
#include "core/async_runtime.h"
#include "core/credential_store.h"
#include "core/dispatcher.h"
#include "config/app_manifest.h"
#include "config/asset_table.h"

#ifdef TARNIK_HAVE_BRIDGE_SHELL
#include "platform/shell/bridge/bridge_shell.h"
#endif
#ifdef TARNIK_HAVE_DESKTOP_SHELL
#include "platform/shell/gtk/gtk_shell.h"
#endif

namespace tarnik {

Result<std::unique_ptr<WindowShell>> open_bridge(const std::string& host_port) {
#ifdef TARNIK_HAVE_BRIDGE_SHELL
    // The same built-in pages under the same policy as the desktop shell serves them.
    return make_bridge_shell(host_port, asset_lookup(builtin_assets()), page_policy(builtin_assets()));
#else
    (void)host_port;
    return fail(kBridgeShellNotBuilt);
#endif
}

Result<std::unique_ptr<WindowShell>> open_desktop(std::vector<std::string> probe_scripts) {
#ifdef TARNIK_HAVE_DESKTOP_SHELL
    // The shell keeps a reference to the context for its whole life, which is the process's.
    static const GeneratedContext context = generated_context_on_config_thread(builtin_assets());
    GtkShellOptions options{resolve_data_dir(), ""};
    options.probe_scripts = std::move(probe_scripts);
    // Calls and meetings in the window run on the program's own engine where the web engine
    // has none; the tests choose its test sources through the environment.
    options.call_engine = media::media_devices_from_environment();
    // With the engine's test sources, the web engine's own capture (which stands for the
    // user's permission to the microphone) takes its stand-in devices too: a test machine has
    // no microphone, and the page would find none to ask for.
    options.stand_in_capture_devices = options.call_engine->test_sources;
    auto shell = make_gtk_shell(context, std::move(options));
    if (!shell && shell.error() == kNoDisplay) return fail(kNoDesktopDisplay);
    return shell;
#else
    (void)probe_scripts;
    return fail(kDesktopShellNotBuilt);
#endif
}

void run_in_shell(WindowShell& shell, const IpcFront& front) {
    AsyncRuntime runtime;
    auto credentials = make_secret_service_store();
    App app(shell, runtime, system_clock(), *credentials, resolve_data_dir(), make_setup_hooks());
    CommandTable table;
    register_all_commands(table);
    CommandDispatcher dispatcher(app, table);
    shell.set_ipc_handler(front ? &front(dispatcher) : &dispatcher);
    const int code = shell.run([&app] { return setup_app(app); });
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace tarnik
