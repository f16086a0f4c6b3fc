/*
 * Fills the program's command table with the social commands by handing the same table to each
 * family's registration in turn.
 */
#include "server/social/social_commands.h"

namespace tarnik {

void register_social_commands(CommandTable& table) {
    social::register_user_commands(table);
    social::register_channel_commands(table);
    social::register_store_commands(table);
    social::register_chat_feature_commands(table);
    social::register_presence_commands(table);
}

}  // namespace tarnik
