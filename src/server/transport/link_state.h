#pragma once
// Who owns the link right now. A session runs from a login to a disconnect, sign-out or
// identity change; every login loop and socket task carries the number of the session that
// started it and ends at its next step once that number is no longer current. Each socket
// connection gets a number of its own too, so that a connection that ends clears the link
// state only while it is still the current one, never that of a newer connection.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "crypto/identity_types.h"

namespace tarnik {

class ServerClient;
class WsTransport;
class WsQueue;

inline constexpr std::string_view kSessionEnded = "Server session ended";

struct LinkControl {
    std::mutex mutex;
    std::uint64_t session = 1;
    std::uint64_t last_connection = 0;
    std::uint64_t active_connection = 0;  // 0: no socket up
    std::shared_ptr<WsTransport> active_transport;
};

std::uint64_t current_session(const ServerClient& client);
bool session_is_current(const ServerClient& client, std::uint64_t session);

// Stores the outcome of a challenge login (token, public key, key pair kept for re-login),
// unless the session has ended meanwhile: then nothing is stored and kSessionEnded returned.
Status store_login(const ServerClient& client, std::uint64_t session, const std::string& token,
                   const std::string& public_key, const IdentityKeyPair& keys);

// Makes a new connection the link: ends the running one, puts the queue's sender in place and
// sets the connected flag. None when the session has ended (the caller closes the connection).
std::optional<std::uint64_t> attach_connection(const ServerClient& client, std::uint64_t session,
                                               std::shared_ptr<WsTransport> transport, std::shared_ptr<WsQueue> queue);
// Clears the link state if `connection` is still the current one; true when it was.
bool detach_connection(const ServerClient& client, std::uint64_t connection);
bool connection_is_current(const ServerClient& client, std::uint64_t connection);

// Ends the session: closes the socket, forgets the token and the key pair kept for re-login,
// and moves the session number on so that the running login loops and socket tasks stop.
// When the identity's session ends with it (sign-out, another identity), the public key and
// the server's direct-chat ids go too: those chats belong to the former identity, and the
// server refuses the next identity's messages posted into them. True when a socket was up.
bool end_server_session(const ServerClient& client, bool identity_ends);

// Keeps the server's id of the direct chat with `peer_pk`, unless the session that found it
// has ended meanwhile (the chat may be the former identity's).
void remember_chat_id(const ServerClient& client, std::uint64_t session, const std::string& peer_pk,
                      const std::string& chat_id);

}  // namespace tarnik
