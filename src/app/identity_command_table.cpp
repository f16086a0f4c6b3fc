// The identity commands as rows of the command table, bound to the application's state.
// Built into tarnik_app (it needs the command table); the bodies live in identity_commands.cpp.
#include <optional>
#include <string>

#include <openssl/crypto.h>

#include "app/commands.h"
#include "app/setup.h"
#include "messaging/identity_commands.h"
#include "messaging/identity_store.h"

namespace tarnik {
namespace {

IdentityContext identity_context(const CommandContext& ctx) {
    App& app = ctx.application();
    AppState& state = ctx.shared();
    return IdentityContext{
        [&state](const std::function<Status(const SetSetting&)>& work) -> Status {
            auto db = state.db.lock();
            Storage& storage = *db;
            return work([&storage](const std::string& key, const std::string& value) {
                return storage.set_setting(key, value);
            });
        },
        state.own_profile,
        state.identity,
        app.credentials(),
        default_identity_key_dir(),
        [&app] { auto_connect_server(app); },
        [&app] {
            if (app.hooks().stop_server_session) app.hooks().stop_server_session(app);
        },
    };
}

// A stored identity that failed to load is not replaced behind the user's back: creating or
// importing would overwrite its seed in the credential entry or in key.dat.
Status refuse_over_unloaded_identity(const CommandContext& ctx) {
    auto error = ctx.shared().identity_load_error.get();
    if (!error) return {};
    return fail(format_text(kStoredIdentityNotLoaded, {*error}));
}

CommandResult create_identity_command(const CommandContext& ctx) {
    TARNIK_TRY(refuse_over_unloaded_identity(ctx));
    auto identity = identity_context(ctx);
    TARNIK_TRY_ASSIGN(auto info, create_identity(identity, ctx.args().text("nickname")));
    ctx.shared().unregistered_identity.set(info.public_key);
    return identity_info_json(info);
}

CommandResult import_keys_command(const CommandContext& ctx) {
    TARNIK_TRY(refuse_over_unloaded_identity(ctx));
    auto identity = identity_context(ctx);
    TARNIK_TRY_ASSIGN(auto info, import_keys(identity, ctx.args().text("encoded"), ctx.args().text("nickname")));
    return identity_info_json(info);
}

CommandResult export_keys_command(const CommandContext& ctx) {
    auto identity = identity_context(ctx);
    auto seed = export_keys(identity);
    if (!seed) return fail(seed.error());
    OrderedJson out = *seed;
    OPENSSL_cleanse(seed->data(), seed->size());
    return out;
}

CommandResult get_identity_command(const CommandContext& ctx) {
    auto identity = identity_context(ctx);
    OrderedJson out = identity_info_json(get_identity(identity));
    // The interface learns why there is no identity although one is stored, and can offer to
    // retry after unlocking the key store, or to sign out and start over.
    if (auto error = ctx.shared().identity_load_error.get()) out["load_error"] = *error;
    return out;
}

CommandResult sign_out_command(const CommandContext& ctx) {
    auto identity = identity_context(ctx);
    TARNIK_TRY(sign_out(identity));
    // With the nickname cleared the stored identity is no longer loaded at start: the user
    // chose to leave it, so a new one may be made.
    ctx.shared().identity_load_error.set(std::nullopt);
    return OrderedJson();
}

CommandResult get_safety_number_command(const CommandContext& ctx) {
    auto identity = identity_context(ctx);
    TARNIK_TRY_ASSIGN(auto number, get_safety_number(identity, ctx.args().text("peerPk")));
    return OrderedJson(number);
}

}  // namespace

void register_identity_commands(CommandTable& table) {
    table.add(Command::sync("create_identity", {{"nickname", ArgType::text}}, create_identity_command));
    table.add(Command::sync("import_keys", {{"encoded", ArgType::text}, {"nickname", ArgType::text}},
                            import_keys_command));
    table.add(Command::sync("export_keys", {}, export_keys_command));
    table.add(Command::sync("get_identity", {}, get_identity_command));
    table.add(Command::sync("sign_out", {}, sign_out_command));
    table.add(Command::sync("get_safety_number", {{"peerPk", ArgType::text}}, get_safety_number_command));
}

}  // namespace tarnik
