/*
 * Guards the one-time installation of the state and the tray, stopping the process on a second
 * attempt or on early use.
 */
#include "core/app.h"

#include "common/fatal.h"

namespace tarnik {

AppState& App::require_state() const {
    AppState* s = state();
    if (!s) fatal_stop("application state used before setup");
    return *s;
}

void App::install_state(std::unique_ptr<AppState> state) {
    if (owned_state_) fatal_stop("application state built twice");
    owned_state_ = std::move(state);
    // Published last: the release store pairs with the acquire load in state(), so other threads
    // see a complete object.
    state_.store(owned_state_.get(), std::memory_order_release);
}

void App::install_tray(std::shared_ptr<Tray> tray) {
    if (owned_tray_) fatal_stop("tray built twice");
    owned_tray_ = std::move(tray);
    tray_.store(owned_tray_.get(), std::memory_order_release);
}

}  // namespace tarnik
