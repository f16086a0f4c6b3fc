// The real built interface in the real desktop window: a program without an identity opens on
// the onboarding screen, with its title bar, and without a single script error of the page.
#include <optional>
#include <gtest/gtest.h>
#include <glib.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/log.h"
#include "config/app_manifest.h"
#include "config/asset_table.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "support/build_paths.h"
#include "support/log_capture.h"

namespace tarnik {
namespace {

// Waits for the onboarding screen and the title bar, then says so once.
constexpr const char* kProbe = R"JS(
(function () {
  var timer = setInterval(function () {
    var screen = document.querySelector('[data-screen="onboarding"]');
    var titlebar = document.querySelector('[data-testid="titlebar"]');
    if (!screen || !titlebar || !window.__TARNIK__) return;
    clearInterval(timer);
    window.__TARNIK__.invoke("probe_seen", {
      onboarding: screen.getBoundingClientRect().height > 0,
      titlebar: titlebar.getBoundingClientRect().height > 0,
    });
  }, 100);
})();
)JS";

const std::string kShot = std::string(testing::build_paths::artifact_dir) + "/gtk-onboarding.png";

// The program's answers for a first start: no identity yet, default settings; anything else
// the page asks for fails the way an unknown command does.
struct FirstStartHandler : IpcHandler {
    WindowShell* shell = nullptr;
    Json seen;
    std::vector<std::string> commands;
    void invoke(IpcRequest request, ReplyFn reply) override {
        const std::string& command = request.command;
        commands.push_back(command);
        if (command == "get_identity") {
            return reply(JsonText{R"({"nickname":"","public_key":"","has_identity":false})"});
        }
        if (command == "get_settings") return reply(JsonText{"{}"});
        if (command == "probe_seen") {
            seen = request.args;
            reply(JsonText{"null"});
            // A moment for the web process to paint (and for late errors to arrive) before the shot.
            g_timeout_add(1500, [](gpointer p) -> gboolean {
                std::filesystem::create_directories(testing::build_paths::artifact_dir);
                std::string cmd = std::string("command -v import >/dev/null && import -window root '") + kShot + "'";
                [[maybe_unused]] int rc = std::system(cmd.c_str());
                static_cast<WindowShell*>(p)->exit(0);
                return G_SOURCE_REMOVE;
            }, shell);
            return;
        }
        reply(fail("Command " + command + " not found"));
    }
};

TEST(GtkOnboarding, AFirstStartShowsTheOnboardingScreenWithoutPageErrors) {
    char tmpl[] = "/tmp/tarnik-gtk-onboarding-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    auto log_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    log_sink->set_pattern("%l|%v");
    std::optional<tarnik::testing::ScopedLogSink> attached(std::in_place, log::app(), log_sink);

    auto ctx = generated_context_on_config_thread(builtin_assets());
    auto shell = make_gtk_shell(ctx, GtkShellOptions{tmpl, "", {kProbe}});
    ASSERT_TRUE(shell) << shell.error();
    FirstStartHandler handler;
    handler.shell = shell->get();
    (*shell)->set_ipc_handler(&handler);
    WindowShell* s = shell->get();
    int code = s->run([&]() -> Status {
        s->show_window("main");
        // A guard, not a speed target: a page that never shows onboarding fails here.
        g_timeout_add_seconds(90, [](gpointer p) -> gboolean {
            static_cast<WindowShell*>(p)->exit(3);
            return G_SOURCE_REMOVE;
        }, s);
        return {};
    });
    attached.reset();

    std::string page_errors;
    for (const auto& line : log_sink->last_formatted()) {
        if (line.find("page error: ") != std::string::npos) page_errors += line;
    }
    std::string asked;
    for (const auto& c : handler.commands) asked += c + " ";
    ASSERT_EQ(code, 0) << "the onboarding screen never showed; commands asked: " << asked
                       << "; page errors: " << page_errors;
    EXPECT_EQ(handler.seen, (Json{{"onboarding", true}, {"titlebar", true}}));
    EXPECT_EQ(page_errors, "") << "the page reported script errors";
    EXPECT_TRUE(std::filesystem::exists(kShot)) << "the screenshot artifact";
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace tarnik
