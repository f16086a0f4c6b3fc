#include "server/link/server_events.h"

#include "core/app.h"
#include "messaging/incoming.h"

namespace tarnik {

void handle_server_event(App& app, std::string_view text, FloodGuard* guard) {
    FrameSinks sinks{
        [&app](const std::string& event, const nlohmann::json& payload) { app.events().emit(event, payload); },
        [&app](const PeerMessage& message) { handle_peer_message(app, message); },
    };
    dispatch_server_frame(text, sinks, guard);
}

void release_parked_states(App& app, FloodGuard& guard) {
    guard.release([&app](const std::string& event, const nlohmann::json& payload) { app.events().emit(event, payload); });
}

}  // namespace tarnik
