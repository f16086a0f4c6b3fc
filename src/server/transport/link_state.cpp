/*
 * Decides, under one mutex, whether the result of a login or socket task may still change the
 * client's shared state. A task reads the session number, does its slow work and hands the number
 * back; the check and the writes then happen under the same lock, so an ended session leaves
 * nothing behind. Connection ids guard the socket slots in the same way. The cells are locked
 * inside the control mutex, so code running inside a cell's `with` must not call these functions.
 */
#include "server/transport/link_state.h"

#include "server/transport/server_client.h"
#include "server/transport/ws_queue.h"
#include "server/transport/ws_transport.h"

namespace tarnik {
namespace {

// With the control's mutex held: the sender slot and the flag go down together.
std::shared_ptr<WsTransport> clear_link_locked(const ServerClient& client, LinkControl& control) {
    // Others may still share the queue, so it is closed first; a reset alone would just drop this
    // reference.
    client.ws_sender->with([](std::shared_ptr<WsQueue>& sender) {
        if (sender) sender->close();
        sender.reset();
    });
    client.ws_connected->store(false);
    control.active_connection = 0;
    // Handed back unclosed, so that the caller can close it once the mutex is released.
    return std::exchange(control.active_transport, nullptr);
}

}  // namespace

std::uint64_t current_session(const ServerClient& client) {
    std::lock_guard lock(client.link->mutex);
    return client.link->session;
}

// The answer can be outdated on return: use it to stop early, not to guard a later write.
bool session_is_current(const ServerClient& client, std::uint64_t session) {
    return current_session(client) == session;
}

Status store_login(const ServerClient& client, std::uint64_t session, const std::string& token,
                   const std::string& public_key, const IdentityKeyPair& keys) {
    std::lock_guard lock(client.link->mutex);
    if (client.link->session != session) return fail(std::string(kSessionEnded));
    client.session_token->set(token);
    client.user_public_key->set(public_key);
    client.reauth_identity->set(keys);
    client.session_origin->store(SessionOrigin::challenge_login);
    return {};
}

std::optional<std::uint64_t> attach_connection(const ServerClient& client, std::uint64_t session,
                                               std::shared_ptr<WsTransport> transport, std::shared_ptr<WsQueue> queue) {
    std::shared_ptr<WsTransport> previous;
    std::uint64_t id = 0;
    {
        auto& control = *client.link;
        std::lock_guard lock(control.mutex);
        if (control.session != session) return std::nullopt;
        if (control.active_connection != 0) previous = clear_link_locked(client, control);
        // Counting up first keeps 0 free for "no socket". If a second attach makes 2 current, a
        // late detach_connection(1) returns false and leaves 2 alone.
        id = ++control.last_connection;
        control.active_connection = id;
        control.active_transport = std::move(transport);
        client.ws_sender->with([&](std::shared_ptr<WsQueue>& sender) { sender = std::move(queue); });
        client.ws_connected->store(true);
    }
    // Closed outside the lock: the mutex is not recursive, so a close that led back into
    // detach_connection would deadlock.
    if (previous) previous->close();
    return id;
}

bool detach_connection(const ServerClient& client, std::uint64_t connection) {
    std::shared_ptr<WsTransport> transport;
    {
        auto& control = *client.link;
        std::lock_guard lock(control.mutex);
        if (control.active_connection != connection) return false;
        transport = clear_link_locked(client, control);
    }
    if (transport) transport->close();
    return true;
}

bool connection_is_current(const ServerClient& client, std::uint64_t connection) {
    std::lock_guard lock(client.link->mutex);
    return client.link->active_connection == connection;
}

bool end_server_session(const ServerClient& client, bool identity_ends) {
    std::shared_ptr<WsTransport> transport;
    bool was_up = false;
    {
        auto& control = *client.link;
        std::lock_guard lock(control.mutex);
        ++control.session;
        // Read before clear_link_locked sets the id to 0.
        was_up = control.active_connection != 0;
        transport = clear_link_locked(client, control);
        client.session_token->set(std::nullopt);
        client.reauth_identity->set(std::nullopt);
        if (identity_ends) {
            client.user_public_key->set(std::nullopt);
            client.peer_chat_ids->with([](auto& ids) { ids.clear(); });
        }
    }
    if (transport) transport->close();
    return was_up;
}

void remember_chat_id(const ServerClient& client, std::uint64_t session, const std::string& peer_pk,
                      const std::string& chat_id) {
    std::lock_guard lock(client.link->mutex);
    if (client.link->session != session) return;
    // A newer id replaces the one held for this peer.
    client.peer_chat_ids->with([&](auto& ids) { ids[peer_pk] = chat_id; });
}

}  // namespace tarnik
