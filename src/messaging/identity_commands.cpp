/*
 * Creates, imports, exports, shows and signs out the user's identity. create_identity and
 * import_keys first have the identity store save the seed, then share one install step that writes
 * the settings, fills the profile and identity slots and starts the server login. The reading
 * functions look only at those slots. sign_out empties them while the database is held and ends
 * the server session afterwards.
 */
#include "messaging/identity_commands.h"

#include "crypto/envelope.h"
#include "crypto/identity.h"
#include "messaging/identity_store.h"

namespace tarnik {
namespace {

// Settings writes here are best effort: the identity is usable without them.
void write_settings(IdentityContext& ctx, const std::string& nickname, const std::string& public_key,
                    bool set_status) {
    (void)ctx.with_settings([&](const SetSetting& set_setting) -> Status {
        (void)set_setting("nickname", nickname);
        (void)set_setting("public_key", public_key);
        // Only create_identity asks for this; import_keys passes false, so a status already stored
        // stays as it was.
        if (set_status) (void)set_setting("status", "online");
        return {};
    });
}

IdentityInfo install(IdentityContext& ctx, const std::string& nickname, const IdentityKeyPair& keys,
                     bool set_status) {
    const std::string public_key = public_key_text(keys);
    write_settings(ctx, nickname, public_key, set_status);
    // Both slots are filled before the hook runs, because the hook logs in with the new key pair.
    // They are set one after the other, never locked together.
    ctx.own_profile.set(OwnProfile{nickname, public_key});
    ctx.identity.set(keys);
    if (ctx.auto_connect_server) ctx.auto_connect_server();
    return IdentityInfo{nickname, public_key, true};
}

}  // namespace

nlohmann::ordered_json identity_info_json(const IdentityInfo& info) {
    nlohmann::ordered_json out;
    out["nickname"] = info.nickname;
    out["public_key"] = info.public_key;
    out["has_identity"] = info.has_identity;
    return out;
}

Result<IdentityInfo> create_identity(IdentityContext& ctx, const std::string& nickname) {
    if (nickname.empty()) return fail(std::string(kEmptyNickname));
    // The seed is saved inside this call, so a failed save returns before any setting or slot has
    // changed.
    auto identity = generate_identity(nickname, ctx.credentials, ctx.key_dir);
    if (!identity) return fail(identity.error());
    return install(ctx, nickname, identity->keys, true);
}

Result<IdentityInfo> import_keys(IdentityContext& ctx, const std::string& encoded, const std::string& nickname) {
    if (nickname.empty()) return fail(std::string(kEmptyNickname));
    auto keys = import_identity(encoded, ctx.credentials, ctx.key_dir);
    if (!keys) return fail(keys.error());
    return install(ctx, nickname, *keys, false);
}

Result<std::string> export_keys(IdentityContext& ctx) {
    auto identity = ctx.identity.lock();
    if (!*identity) return fail(std::string(kNoIdentity));
    return seed_to_base58(**identity);
}

IdentityInfo get_identity(IdentityContext& ctx) {
    auto profile = ctx.own_profile.get();
    if (!profile) return IdentityInfo{};
    return IdentityInfo{profile->nickname, profile->public_key, true};
}

Status sign_out(IdentityContext& ctx) {
    // The database stays held until both slots are empty, so no one reads a cleared nickname
    // beside a loaded identity.
    auto cleared = ctx.with_settings([&](const SetSetting& set_setting) -> Status {
        // This write comes first because it can fail: the slots then stay filled and the server
        // session is not stopped.
        TARNIK_TRY(set_setting("nickname", ""));
        ctx.own_profile.set(std::nullopt);
        ctx.identity.set(std::nullopt);
        return {};
    });
    TARNIK_TRY(cleared);
    if (ctx.stop_server_session) ctx.stop_server_session();
    return {};
}

Result<std::string> get_safety_number(IdentityContext& ctx, const std::string& peer_pk) {
    auto profile = ctx.own_profile.lock();
    if (!*profile) return fail(std::string(kNoIdentity));
    return safety_number((*profile)->public_key, peer_pk);
}

}  // namespace tarnik
