#include <algorithm>

#include "app/commands.h"
#include "core/settings.h"
#include "messaging/identity_commands.h"

namespace tarnik {
namespace {

CommandResult get_settings(const CommandContext& ctx) {
    auto db = ctx.shared().db.lock();
    return to_json(load_settings(*db));
}

bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

CommandResult save_settings(const CommandContext& ctx) {
    // Read before anything is written, with the reader's texts as the argument's rejection.
    const JsonRecord& given = ctx.args().record("settings");
    auto settings = settings_from_json(given.value, given.repeated_keys);
    if (!settings) return fail(format_text(kInvalidArgs, {"settings", "save_settings", settings.error()}));
    auto db = ctx.shared().db.lock();
    // The start-up loads the identity only under a stored nickname: a blank one would sign
    // the user out at the next start, and onboarding would then make a new key over theirs.
    // Checked under the database lock (db before own profile), so no identity appears between.
    if (blank(settings->nickname) && ctx.shared().own_profile.get()) return fail(std::string(kEmptyNickname));
    TARNIK_TRY(store_settings(*db, *settings));
    return OrderedJson();
}

}  // namespace

void register_settings_commands(CommandTable& table) {
    table.add(Command::sync("get_settings", {}, get_settings));
    table.add(Command::sync("save_settings", {{"settings", ArgType::record}}, save_settings));
}

}  // namespace tarnik
