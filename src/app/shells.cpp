// Which shells this build carries is decided in src/CMakeLists.txt: it defines
// TARNIK_HAVE_BRIDGE_SHELL when the target tarnik_bridge_shell exists, and
// TARNIK_HAVE_DESKTOP_SHELL when tarnik_gtk_shell does.
#include "app/shells.h"

#include "app/setup.h"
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

Result<std::unique_ptr<WindowShell>> open_desktop() {
#ifdef TARNIK_HAVE_DESKTOP_SHELL
    // The shell keeps a reference to the context for its whole life, which is the process's.
    static const GeneratedContext context = generated_context_on_config_thread(builtin_assets());
    GtkShellOptions options{resolve_data_dir(), ""};
    // Calls and meetings in the window run on the program's own engine where the web engine
    // has none; the tests choose its test sources through the environment.
    options.call_engine = media::media_devices_from_environment();
    auto shell = make_gtk_shell(context, std::move(options));
    if (!shell && shell.error() == kNoDisplay) return fail(kNoDesktopDisplay);
    return shell;
#else
    return fail(kDesktopShellNotBuilt);
#endif
}

}  // namespace tarnik
