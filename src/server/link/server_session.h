#pragma once
// The server link as the running program uses it: the login loops and socket tasks bound to
// the application (events to every window, the token kept in the settings, frames to the
// dispatcher), the session's start and end, and the connection and call commands.
#include <memory>

#include "core/app.h"
#include "core/command_table.h"
#include "server/link/email_login.h"
#include "server/link/server_link.h"

namespace tarnik {

// A host over the application: events go to every window, "server_token" into the settings,
// text frames to the dispatcher (with a flood guard of its own), delays on the app's clock.
std::shared_ptr<LinkHost> app_link_host(App& app);

// A new client over the configured endpoints, on the app's async runtime.
std::shared_ptr<ServerClient> app_new_server_client(App& app);

// Ends any session of the client (socket, loops, token, kept key pair), then starts the
// start-up login loop with `keys`: what start-up and an identity change run.
void start_server_session(App& app, std::shared_ptr<ServerClient> client, IdentityKeyPair keys);

// Sign-out: ends the session and forgets the public key too. Emits "server-disconnected"
// when a socket was up.
void stop_server_session(App& app);

// server_connect, server_status, server_disconnect and the four call-signalling commands.
void register_link_commands(CommandTable& table);

}  // namespace tarnik
