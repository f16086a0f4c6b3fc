#pragma once
// The application handle: what commands, tasks and the setup routine reach the running
// program through. One per process; it outlives every task, so tasks keep a plain reference.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/async_runtime.h"
#include "core/window_shell.h"
#include "common/clock.h"
#include "common/result.h"
#include "crypto/identity_types.h"
#include "core/credential_store.h"

namespace tarnik {

class App;
class Tray;

// The steps of setup_app that other subsystems provide. An unset hook is skipped: the
// subsystem is not built yet. make_setup_hooks() (app/setup_hooks.cpp) is the one place
// where they are filled.
struct SetupHooks {
    // Loads the identity stored for `nickname`. std::nullopt: nothing is stored. An error: an
    // identity may exist but could not be read (store locked, unreadable file); setup keeps
    // that apart from "no identity" (AppState::identity_load_error).
    std::function<Result<std::optional<Identity>>(App&, const std::string& nickname)> load_identity;
    // Builds the tray icon and menu and registers their handlers. An error ends setup.
    std::function<Status(App&)> build_tray;
    // The outbox worker loop; setup runs it on a detached thread of its own.
    std::function<void(App&)> outbox_worker;
    // A fresh server client (for auto_connect_server).
    std::function<std::shared_ptr<ServerClient>(App&)> new_server_client;
    // Starts the login loop as a task on the async runtime and returns at once.
    std::function<void(App&, std::shared_ptr<ServerClient>, IdentityKeyPair)> server_auth_loop;
    // Ends the server session after sign-out: cancels the login loops and forgets the key
    // pair kept for re-login. Called with no AppState lock held.
    std::function<void(App&)> stop_server_session;
    // Starts the WebSocket link for a session token as a detached task on the async runtime and
    // returns at once (run_server_ws). The e-mail, registration and TOTP logins call it after
    // storing a token; unset, they store the session and start no link.
    std::function<void(App&, std::shared_ptr<ServerClient>, std::string token)> run_server_ws;
    // Installs the close handler of the main window (after it is shown).
    std::function<void(App&)> install_main_window_handler;
    // The tray's unread indicator, given the total of unread messages. Unset: no indicator.
    std::function<void(App&, std::uint32_t)> set_unread_badge;
};

class App {
public:
    App(WindowShell& shell, AsyncRuntime& runtime, Clock& clock, CredentialStore& credentials,
        std::filesystem::path data_dir, SetupHooks hooks)
        : shell_(shell),
          runtime_(runtime),
          clock_(clock),
          credentials_(credentials),
          data_dir_(std::move(data_dir)),
          hooks_(std::move(hooks)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    WindowShell& shell() { return shell_; }
    EventSink& events() { return shell_; }
    AsyncRuntime& runtime() { return runtime_; }
    Clock& clock() { return clock_; }
    CredentialStore& credentials() { return credentials_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    const SetupHooks& hooks() const { return hooks_; }

    // Null until setup_app has built it; then the same object until the process ends.
    AppState* state() const { return state_.load(std::memory_order_acquire); }
    // For code that only runs after setup; a missing state is a failed expectation.
    AppState& require_state() const;
    // Once, by setup_app.
    void install_state(std::unique_ptr<AppState> state);

    // Null until setup has built the tray; then the same object until the process ends.
    Tray* tray() const { return tray_.load(std::memory_order_acquire); }
    // Once, by the tray's set-up.
    void install_tray(std::shared_ptr<Tray> tray);

    // True once the outbox worker's thread is running.
    bool outbox_started() const { return outbox_started_.load(); }
    void mark_outbox_started() { outbox_started_.store(true); }

private:
    WindowShell& shell_;
    AsyncRuntime& runtime_;
    Clock& clock_;
    CredentialStore& credentials_;
    std::filesystem::path data_dir_;
    SetupHooks hooks_;
    std::unique_ptr<AppState> owned_state_;
    std::atomic<AppState*> state_{nullptr};
    std::atomic<bool> outbox_started_{false};
    std::shared_ptr<Tray> owned_tray_;
    std::atomic<Tray*> tray_{nullptr};
};

}  // namespace tarnik
