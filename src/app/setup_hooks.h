#pragma once
#include "core/app.h"

namespace tarnik {

// The setup hooks of the subsystems built into this program. Each subsystem that provides a
// setup step (identity loading, tray, outbox worker, server login) sets its hook here.
SetupHooks make_setup_hooks();

}  // namespace tarnik
