#pragma once
// The one shared state of the running program, created by setup_app and kept until the
// process ends.
//
// Lock order: a holder of `db` may take `identity` or `own_profile`, never the reverse. No
// other two slots are held together (take one, copy or clone what is needed, release), and
// no slot is held across a network call, a sleep or an await. `identity_load_error` is a leaf:
// nothing else is taken while it is held.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/slot.h"
#include "crypto/identity_types.h"
#include "storage/storage.h"

namespace tarnik {

class ServerClient;
class MessagingServices;

struct AppState {
    explicit AppState(Storage storage) : db(std::move(storage)) {}

    // `identity` and `own_profile` are set and cleared together, one right after the other.
    Slot<std::optional<IdentityKeyPair>> identity;
    // Filled once by the first connection attempt and never emptied.
    Slot<std::shared_ptr<ServerClient>> server_client;
    Slot<Storage> db;
    Slot<std::optional<OwnProfile>> own_profile;
    // Sender public key text -> Unix second of the last automatic reply to that sender.
    Slot<std::map<std::string, std::int64_t>> auto_reply_times;

    // How local messages leave the device (messaging/delivery.h): built on first use over
    // `server_client`, replaced by tests. A leaf: copy the pointer out and release.
    Slot<std::shared_ptr<MessagingServices>> messaging;

    // Set when an identity exists on this machine but could not be loaded at start-up (store
    // locked, unreadable key file, unreadable nickname). The identity commands must not offer
    // to create a new identity over it while this is set; a successful load or import clears it.
    Slot<std::optional<std::string>> identity_load_error;

    // The public key of an identity that create_identity made in this run, until an e-mail
    // registration or login opens a session. A registration the server does not take takes
    // such an identity back, so that a failed sign-up leaves no identity behind. A leaf like
    // `identity_load_error`.
    Slot<std::optional<std::string>> unregistered_identity;
};

}  // namespace tarnik
