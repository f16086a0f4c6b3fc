/*
 * Connects the frame dispatcher to the running program, with sinks that emit interface events,
 * pass peer messages on and look up whether a caller may ring; the sinks are built anew for each
 * frame, so only the caller's flood guard carries state between frames.
 */
#include "server/link/server_events.h"

#include <utility>
#include "core/app.h"
#include "messaging/incoming.h"

namespace tarnik {

namespace {

FrameSinks app_sinks(App& app) {
    return FrameSinks{
        [&app](const std::string& event, const nlohmann::json& payload) { app.events().emit(event, payload); },
        [&app](PeerMessage message) { handle_peer_message(app, std::move(message)); },
        [&app](const std::string& caller_pk) {
            AppState* state = app.state();
            if (!state) return false;
            // A look-up that fails lets no one ring: a stranger's call is the worse mistake.
            auto authorized = state->db.lock()->is_contact_authorized(caller_pk);
            // The first test asks whether the look-up worked, the second what it answered; the
            // first alone would let an unauthorized key ring.
            return authorized && *authorized;
        },
    };
}

}  // namespace

void handle_server_event(App& app, ServerFrame frame, FloodGuard* guard) {
    dispatch_server_frame(std::move(frame), app_sinks(app), guard);
}

void handle_server_event(App& app, std::string_view text, FloodGuard* guard) {
    dispatch_server_frame(text, app_sinks(app), guard);
}

void release_parked_states(App& app, FloodGuard& guard) {
    guard.release([&app](const std::string& event, const nlohmann::json& payload) { app.events().emit(event, payload); });
}

}  // namespace tarnik
