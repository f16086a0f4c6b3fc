// Serves the built-in asset table through the browser bridge with a stand-in back end, for
// the browser tests of the interface's boot script, themes and page interface.
#include <cstdio>

#include "config/asset_table.h"
#include "platform/shell/bridge/bridge_shell.h"

namespace {

struct StandInHandler : tarnik::IpcHandler {
    void invoke(tarnik::IpcRequest request, tarnik::ReplyFn reply) override {
        if (request.command == "get_settings") return reply(tarnik::JsonText{"{}"});
        reply(tarnik::fail("Command " + request.command + " not found"));
    }
};

}  // namespace

int main() {
    tarnik::BridgeOptions options;
    options.assets = tarnik::asset_lookup(tarnik::builtin_assets());
    options.policy = tarnik::page_policy(tarnik::builtin_assets());
    auto shell = tarnik::open_bridge_shell(std::move(options));
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().c_str());
        return 1;
    }
    StandInHandler handler;
    (*shell)->set_ipc_handler(&handler);
    return (*shell)->run([]() -> tarnik::Status { return {}; });
}
