// Commands of the tray and the windows: the update notice, the update-permission check and
// the detached chat windows.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/command_table.h"
#include "app/commands.h"
#include "app/tray.h"

namespace tarnik {
namespace {

inline constexpr const char* kNoProgramPath = "Не удалось определить путь программы";
inline constexpr const char* kProgramDirNotWritable = "Нет прав на запись в каталог программы: {}";

// Runs `fn` on the main loop and resumes the calling coroutine on its own executor with the
// result.
template <class T>
asio::awaitable<T> on_main_loop(App& app, std::function<T()> fn) {
    auto executor = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [&app, executor, fn = std::move(fn)](auto handler) mutable {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            app.shell().post([shared, executor, fn = std::move(fn)] {
                auto value = fn();
                asio::post(executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
            });
        },
        asio::use_awaitable);
}

CommandResult set_tray_update_badge(const CommandContext& ctx) {
    const std::string& version = ctx.args().text("version");
    if (Tray* tray = ctx.application().tray()) tray->set_tooltip(tray_update_tooltip(version));
    ctx.application().events().emit(kUpdateAvailableTrayEvent, Json(version));
    return OrderedJson();
}

// The updater replaces the program file by renaming a new file over it, which needs write
// access to the program's directory. Where the user owns that directory but has taken away
// their own write bit, it is given back; anything else (a system-wide install) is reported,
// never escalated.
CommandResult fix_update_permissions(const CommandContext&) {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty()) return fail(kNoProgramPath);
    const auto dir = program.parent_path();
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid() && !(st.st_mode & S_IWUSR)) {
        ::chmod(dir.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
    if (::access(dir.c_str(), W_OK) != 0) return fail(format_text(kProgramDirNotWritable, {dir.string()}));
    return OrderedJson();
}

asio::awaitable<CommandResult> open_chat_window(CommandContext ctx) {
    const std::int64_t id = ctx.args().i64("chatId");
    App& app = ctx.application();
    auto outcome = co_await on_main_loop<Status>(app, [&app, id]() -> Status {
        const std::string number = std::to_string(id);
        WindowSpec spec;
        spec.label = "chat-" + number;
        auto& shell = app.shell();
        if (shell.has_window(spec.label)) {
            shell.show_window(spec.label);
            shell.focus_window(spec.label);
            return {};
        }
        spec.page = "index.html?chat=" + number;
        spec.title = "Tarnik — chat #" + number;
        spec.width = 640;
        spec.height = 540;
        spec.min_width = 400;
        spec.min_height = 320;
        spec.resizable = true;
        spec.decorations = true;
        return shell.open_window(spec);
    });
    TARNIK_CO_TRY(outcome);
    co_return OrderedJson();
}

}  // namespace

void register_window_commands(CommandTable& table) {
    table.add(Command::sync("set_tray_update_badge", {{"version", ArgType::text}}, set_tray_update_badge));
    table.add(Command::sync("fix_update_permissions", {}, fix_update_permissions));
    table.add(Command::coroutine("open_chat_window", {{"chatId", ArgType::i64}}, open_chat_window));
}

}  // namespace tarnik
