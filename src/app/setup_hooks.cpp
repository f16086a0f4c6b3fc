#include "app/setup_hooks.h"

#include "app/tray.h"
#include "messaging/delivery.h"
#include "messaging/identity_store.h"
#include "platform/tray/appindicator_tray.h"
#include "server/transport/server_client.h"
#include "server/link/server_session.h"

namespace tarnik {

SetupHooks make_setup_hooks() {
    SetupHooks hooks;
    hooks.load_identity = [](App& app, const std::string& nickname) {
        return load_identity(nickname, app.credentials(), default_identity_key_dir());
    };
    hooks.build_tray = [](App& app) -> Status {
        TARNIK_TRY(build_tray(app, appindicator_tray_factory(default_tray_picture_dir())));
        // Reading a chat changes the unread count that the tray's badge shows.
        messaging_services(app)->set_tray_unread_handler([&app](std::uint32_t count) { set_tray_unread(app, count); });
        return {};
    };
    hooks.install_main_window_handler = [](App& app) { install_main_window_handler(app); };
    hooks.outbox_worker = outbox_worker;
    // The server link: new client, login loop, socket task, session end; notifications.
    install_server_hooks(hooks);
    hooks.set_unread_badge = [](App& app, std::uint32_t count) { set_tray_unread(app, count); };
    return hooks;
}

}  // namespace tarnik
