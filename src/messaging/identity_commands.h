#pragma once
// The identity commands (create_identity, import_keys, export_keys, get_identity, sign_out)
// and get_safety_number, as functions over the state they touch, so that the command table
// binds them to AppState in a few lines. Lock order as everywhere: db before own profile or
// identity, those two never together; no slot lock is held across the credential store, the
// key file or the server hooks.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/slot.h"
#include "crypto/identity_types.h"
#include "core/credential_store.h"

namespace tarnik {

inline constexpr std::string_view kEmptyNickname = "Nickname must not be empty";
// create_identity and import_keys while a stored identity failed to load at start-up; "{}"
// is the load error.
inline constexpr const char* kStoredIdentityNotLoaded =
    "A stored identity could not be loaded ({}); it was left as it is and no new identity was made. "
    "Make the key store available and start again, or sign out first to replace it";

using SetSetting = std::function<Status(const std::string& key, const std::string& value)>;

struct IdentityContext {
    // Runs `work` with the database slot held, handing it that database's settings writer;
    // returns what `work` returns.
    std::function<Status(const std::function<Status(const SetSetting&)>& work)> with_settings;
    Slot<std::optional<OwnProfile>>& own_profile;
    Slot<std::optional<IdentityKeyPair>>& identity;
    CredentialStore& credentials;
    std::filesystem::path key_dir;
    // Creates the server client when needed and starts a login loop with the new key pair.
    // Called with no lock held.
    std::function<void()> auto_connect_server;
    // Ends the server session: cancels the login loops and forgets the key pair kept for
    // re-login. Called by sign_out with no lock held, after the slots are empty.
    std::function<void()> stop_server_session;
};

struct IdentityInfo {
    std::string nickname;
    std::string public_key;
    bool has_identity = false;
};
// Keys in field order: nickname, public_key, has_identity.
nlohmann::ordered_json identity_info_json(const IdentityInfo& info);

// An empty nickname is refused (it would leave the identity unloadable at the next start).
// A stored seed that the new one replaces is kept (see save_identity).
Result<IdentityInfo> create_identity(IdentityContext& ctx, const std::string& nickname);
Result<IdentityInfo> import_keys(IdentityContext& ctx, const std::string& encoded, const std::string& nickname);
// The seed text, or "No identity".
Result<std::string> export_keys(IdentityContext& ctx);
IdentityInfo get_identity(IdentityContext& ctx);
// Empties both slots after writing an empty "nickname"; the storage error's text otherwise.
Status sign_out(IdentityContext& ctx);
// "No identity" without own profile.
Result<std::string> get_safety_number(IdentityContext& ctx, const std::string& peer_pk);

}  // namespace tarnik
