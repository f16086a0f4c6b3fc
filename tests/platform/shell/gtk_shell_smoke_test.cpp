#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "config/app_manifest.h"
#include "config/asset_table.h"
#include "platform/shell/gtk/gtk_shell.h"

namespace tarnik {
namespace {

constexpr const char* kProbe = R"JS(
(function () {
  var root = document.documentElement;
  if (window.__smoke || !root.dataset.shellReady) return;
  window.__smoke = true;
  var api = window.__TARNIK__;
  var storage;
  try { localStorage.setItem("smoke", "1"); storage = localStorage.getItem("smoke"); } catch (e) { storage = String(e); }
  Promise.all([
    api.invoke("smoke_ping", { n: 7 }),
    api.invoke("shell:window.show", {}).then(function () { return "allowed"; }, function (e) { return e; }),
    api.invoke("shell:app.version"),
  ]).then(function (r) {
    return api.invoke("smoke_report", {
      pong: r[0].pong, refused: r[1], version: r[2], ready: root.dataset.shellReady,
      theme: root.dataset.theme, text: document.getElementById("app-version").textContent, storage: storage,
      background: getComputedStyle(document.body).backgroundColor,
    });
  });
})();
)JS";

struct SmokeHandler : IpcHandler {
    WindowShell* shell = nullptr;
    Json report;
    bool caller_was_builtin = false;
    void invoke(IpcRequest request, ReplyFn reply) override {
        const std::string& command = request.command;
        const Json& args = request.args;
        caller_was_builtin = request.caller.builtin_page;
        if (command == "smoke_ping") return reply(JsonText{Json{{"pong", args.value("n", 0)}}.dump()});
        if (command == "smoke_report") {
            report = args;
            reply(JsonText{"null"});
            // Give the web process a moment to put its frame on screen before the shot.
            g_timeout_add(1000, [](gpointer p) -> gboolean {
                std::filesystem::create_directories(TARNIK_ARTIFACT_DIR);
                std::string cmd = "command -v import >/dev/null && import -window root '" TARNIK_ARTIFACT_DIR
                                  "/gtk-shell-smoke.png'";
                [[maybe_unused]] int rc = std::system(cmd.c_str());
                static_cast<WindowShell*>(p)->exit(0);
                return G_SOURCE_REMOVE;
            }, shell);
            return;
        }
        reply(fail("Unknown command " + command));
    }
};

TEST(GtkShellSmoke, MainWindowServesThePageAndAnswersThroughTheBridge) {
    char tmpl[] = "/tmp/tarnik-gtk-smoke-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    auto ctx = generated_context_on_config_thread(builtin_assets());
    auto shell = make_gtk_shell(ctx, GtkShellOptions{tmpl, ""});
    ASSERT_TRUE(shell) << shell.error();
    SmokeHandler handler;
    handler.shell = shell->get();
    (*shell)->set_ipc_handler(&handler);
    EXPECT_TRUE((*shell)->has_window("main"));

    WindowShell* s = shell->get();
    Status chat_opened = fail("not tried");
    Status chat_again = {};
    std::optional<bool> chat_visible;
    int code = s->run([&]() -> Status {
        s->show_window("main");
        s->focus_window("main");
        // A detached chat window, as open_chat_window asks for it; a second one under the same
        // label is refused, so the command focuses the first instead.
        WindowSpec chat;
        chat.label = "chat-42";
        chat.page = "index.html?chat=42";
        chat.title = "chat #42";
        chat.width = 640;
        chat.height = 540;
        chat_opened = s->open_window(chat);
        chat_again = s->open_window(chat);
        chat_visible = s->is_window_visible("chat-42");
        g_timeout_add(200, [](gpointer p) -> gboolean {
            static_cast<WindowShell*>(p)->eval_in_window("main", kProbe);
            return G_SOURCE_CONTINUE;
        }, s);
        g_timeout_add_seconds(60, [](gpointer p) -> gboolean {
            static_cast<WindowShell*>(p)->exit(3);
            return G_SOURCE_REMOVE;
        }, s);
        return {};
    });
    ASSERT_EQ(code, 0) << "the page never reported";
    EXPECT_TRUE(chat_opened) << chat_opened.error();
    EXPECT_FALSE(chat_again);
    EXPECT_EQ(chat_visible, std::optional<bool>(true));
    EXPECT_EQ(s->window_labels(), (std::vector<std::string>{"main", "chat-42"}));
    const auto& r = handler.report;
    EXPECT_EQ(r.value("pong", 0), 7);
    EXPECT_TRUE(handler.caller_was_builtin) << "a page of our own scheme must reach commands as a built-in page";
    EXPECT_EQ(r.value("refused", ""), "Command window.show not allowed by ACL");
    EXPECT_EQ(r.value("version", ""), "2.24.0");
    EXPECT_EQ(r.value("text", ""), "v2.24.0");
    EXPECT_EQ(r.value("ready", ""), "true");
    EXPECT_EQ(r.value("storage", ""), "1");
    EXPECT_FALSE(r.value("theme", "").empty());
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace tarnik
