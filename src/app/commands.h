#pragma once
// Every feature's command registration, collected in one place.
#include "core/command_table.h"

namespace tarnik {

// The program's command table. Add a feature's registration function to it (commands.cpp)
// in the same change that builds the commands; no name is registered before its command.
void register_all_commands(CommandTable& table);

// Feature registrations (one per feature, beside the feature's code).
void register_settings_commands(CommandTable& table);      // app/settings_commands.cpp
void register_identity_commands(CommandTable& table);      // app/identity_command_table.cpp
void register_window_commands(CommandTable& table);        // app/window_commands.cpp
void register_link_preview_commands(CommandTable& table);  // app/link_preview_commands.cpp
void register_social_commands(CommandTable& table);        // server/social/social_commands.cpp
void register_org_commands(CommandTable& table);           // server/org/org_commands.cpp
void register_messaging_commands(CommandTable& table);      // messaging/messaging_commands.h

}  // namespace tarnik
