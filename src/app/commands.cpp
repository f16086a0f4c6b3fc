/*
 * Fills one command table by passing it to each feature's registration function in turn; the link,
 * email login and account functions are declared through the headers included here, not in
 * commands.h.
 */
#include "app/commands.h"

#include "server/link/server_session.h"
#include "server/link/email_login.h"
#include "messaging/messaging_commands.h"

namespace tarnik {

void register_all_commands(CommandTable& table) {
    register_settings_commands(table);
    register_link_commands(table);
    register_identity_commands(table);
    register_window_commands(table);
    register_link_preview_commands(table);
    register_email_login_commands(table);
    register_account_commands(table);
    register_social_commands(table);
    register_org_commands(table);
    register_messaging_commands(table);
}

}  // namespace tarnik
