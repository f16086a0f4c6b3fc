#pragma once
#include "core/app.h"

namespace tarnik {

// The setup hooks of the subsystems built into this program. Each subsystem that provides a
// setup step (identity loading, tray, outbox worker, server login) sets its hook here.
SetupHooks make_setup_hooks();

// Fills the hooks of start-up that the server link provides (new client, login loop, socket
// task, session end). In app/server_hooks.cpp.
void install_server_hooks(SetupHooks& hooks);

}  // namespace tarnik
