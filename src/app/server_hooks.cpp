/*
 * Points the setup hooks at the server link's functions, so that code holding just the hooks can
 * create a client and start or stop its session.
 */
#include "app/setup_hooks.h"

#include "server/link/server_link.h"
#include "server/link/server_session.h"

namespace tarnik {

void install_server_hooks(SetupHooks& hooks) {
    hooks.new_server_client = app_new_server_client;
    hooks.server_auth_loop = start_server_session;
    hooks.stop_server_session = stop_server_session;
    hooks.run_server_ws = [](App& app, std::shared_ptr<ServerClient> client, std::string token) {
        // Read before the call below, because the client is moved into it.
        const std::uint64_t session = current_session(*client);
        spawn_server_ws(app_link_host(app), std::move(token), std::move(client), session);
    };
}

}  // namespace tarnik
