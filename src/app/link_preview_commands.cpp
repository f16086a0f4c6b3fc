#include "core/command_table.h"
#include "app/commands.h"
#include "preview/link_preview.h"

namespace tarnik {
namespace {

asio::awaitable<CommandResult> fetch_link_preview(CommandContext ctx) {
    auto fetched = co_await preview::fetch_link_preview(ctx.args().text("url"), preview::product_fetch_options());
    TARNIK_CO_TRY_ASSIGN(auto preview, fetched);
    // Built as a byte-ordered object; the conversion keeps that order.
    co_return OrderedJson(preview);
}

}  // namespace

void register_link_preview_commands(CommandTable& table) {
    table.add(Command::coroutine("fetch_link_preview", {{"url", ArgType::text}}, fetch_link_preview));
}

}  // namespace tarnik
