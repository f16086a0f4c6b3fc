#include "app/commands.h"
#include "core/settings.h"

namespace tarnik {
namespace {

CommandResult get_settings(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    return to_json(load_settings(*db));
}

CommandResult save_settings(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    if (auto stored = store_settings(*db, ctx.args().settings("settings")); !stored) return fail(stored.error());
    return OrderedJson();
}

}  // namespace

void register_settings_commands(CommandTable& table) {
    table.add(Command::sync("get_settings", {}, get_settings));
    table.add(Command::sync("save_settings", {{"settings", ArgType::settings}}, save_settings));
}

}  // namespace tarnik
