#pragma once
// The social service commands, one registration per family; register_social_commands adds
// them all to the program's table.
#include "core/command_table.h"

namespace tarnik::social {

void register_user_commands(CommandTable& table);     // users, profiles, server contacts
void register_channel_commands(CommandTable& table);  // broadcast channels
void register_store_commands(CommandTable& table);    // sticker packs, gifts, purchases
void register_chat_feature_commands(CommandTable& table);  // polls, pins, scheduled messages
void register_presence_commands(CommandTable& table);  // nudges, typing notices, support chat

}  // namespace tarnik::social

namespace tarnik {
void register_social_commands(CommandTable& table);
}  // namespace tarnik
