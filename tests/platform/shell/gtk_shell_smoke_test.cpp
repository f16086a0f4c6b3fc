/*
 * Starts a real GTK window shell on a scratch data folder, lets an injected script exercise the
 * call bridge from inside the page, and compares what came back with fixed expectations. Control
 * goes back and forth: the page calls SmokeHandler, its report makes the handler call a page
 * function by name, and that function's own call schedules the exit that ends the main loop. The
 * checks run only after the loop has ended, reading the report kept in the handler, the window
 * states noted at start-up and the captured log.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "common/log.h"
#include "config/app_manifest.h"
#include "config/asset_table.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "support/build_paths.h"
#include "support/log_capture.h"

namespace tarnik {
namespace {

// Added to every page at document start, after the page interface: once the interface has
// drawn its title bar, one round of calls and one report. Style properties are set through
// the CSSOM, which the page policy (no inline style) must leave working.
constexpr const char* kProbe = R"JS(
(function () {
  if (window.location.search.indexOf("chat=") >= 0) return;
  var timer = setInterval(function () {
    var root = document.documentElement;
    if (!document.querySelector('[data-testid="titlebar"]')) return;
    clearInterval(timer);
    var api = window.__TARNIK__;
    // What the tray's calls into the page reach: a function of the page, by name.
    window.__smokeHook = function (arg) { api.invoke("smoke_hook", { arg: arg }); };
    var storage;
    try { localStorage.setItem("smoke", "1"); storage = localStorage.getItem("smoke"); } catch (e) { storage = String(e); }
    var probe = document.createElement("div");
    document.body.appendChild(probe);
    probe.style.width = "37px";
    var styled = getComputedStyle(probe).width;
    // One error of each kind for the page's error reports; the report below follows them.
    // The error event is made by hand: the engine hides what an injected script throws
    // ("Script error."), as it does for any script of another origin.
    window.dispatchEvent(new ErrorEvent("error", {
      message: "smoke: deliberate error", filename: "tarnik://localhost/assets/probe.js?x=1", lineno: 5,
    }));
    Promise.reject(new Error("smoke: deliberate rejection"));
    var settled = new Promise(function (resolve) { setTimeout(resolve, 300); });
    // Bytes as a file upload sends them (an argument of an object, over several pieces) and
    // as a call of raw bytes.
    var file = new Uint8Array(2.5 * 1024 * 1024 + 3);
    for (var i = 0; i < file.length; i++) file[i] = (i * 31 + 7) & 255;
    Promise.all([
      api.invoke("smoke_ping", { n: 7 }),
      api.invoke("shell:window.show", {}).then(function () { return "allowed"; }, function (e) { return e; }),
      api.invoke("shell:app.version"),
      settled,
      api.invoke("smoke_bytes", { name: "x.bin", data: file }),
      api.invoke("smoke_bytes", file.subarray(5, 9)),
    ]).then(function (r) {
      return api.invoke("smoke_report", {
        pong: r[0].pong, refused: r[1], version: r[2], theme: root.dataset.theme, storage: storage,
        styled: styled, background: getComputedStyle(root).backgroundColor, keyed_bytes: r[4], raw_bytes: r[5],
      });
    });
  }, 100);
})();
)JS";

// Answers the probe's commands and keeps what the test reads afterwards. Each path through invoke
// replies exactly once, within the call itself, so the references taken into the request stay
// valid for as long as they are used.
struct SmokeHandler : IpcHandler {
    // Not owned. It must be set before the loop runs, because both the report and the hook command
    // go through it.
    WindowShell* shell = nullptr;
    Json report;
    std::string hook_arg;
    bool caller_was_builtin = false;
    void invoke(IpcRequest request, ReplyFn reply) override {
        const std::string& command = request.command;
        const Json& args = request.args;
        // Overwritten by each command that arrives, so after the run it describes the caller of
        // the last one.
        caller_was_builtin = request.caller.builtin_page;
        if (command == "smoke_ping") return reply(JsonText{Json{{"pong", args.value("n", 0)}}.dump()});
        if (command == "smoke_bytes") {
            // Where the bytes start in the page's pattern, and how many of them follow it.
            const bool keyed = args.is_object() && args.contains("data") && args["data"].is_binary();
            // Points into the request's own arguments, without copying the upload. Bytes arrive
            // either under "data" in an object or as the whole argument; anything else leaves the
            // pointer null and gets a failure reply.
            const Json::binary_t* bytes = keyed ? &args["data"].get_binary()
                                                : (args.is_binary() ? &args.get_binary() : nullptr);
            if (!bytes) return reply(fail("no bytes"));
            // The raw call sends file.subarray(5, 9), so its first byte is pattern index 5: (5 *
            // 31 + 7) & 255 = 162. The keyed call sends the file from index 0, where the pattern
            // gives 7.
            const std::size_t start = keyed ? 0 : 5;
            std::size_t matching = 0;
            while (matching < bytes->size() && (*bytes)[matching] == (((start + matching) * 31 + 7) & 255)) ++matching;
            // Counting stopped at the first wrong byte, so matching equals size only when the
            // whole payload arrived intact and in order. A lost or swapped piece shows up as a
            // smaller number, which also tells where the damage begins.
            return reply(JsonText{Json{{"size", bytes->size()},
                                       {"matching", matching},
                                       {"name", keyed ? args.value("name", "") : std::string()},
                                       {"raw", request.bytes_payload}}
                                      .dump()});
        }
        if (command == "smoke_report") {
            // Copied, because the request ends with this call while the test reads the report
            // after the loop.
            report = args;
            reply(JsonText{"null"});
            // The second half of the round trip: the page function defined by the probe answers
            // with a smoke_hook command carrying this same text. The run ends through that
            // command, so a hook that is never reached ends in the timeout instead.
            shell->call_page_hook("main", "__smokeHook", "away");
            return;
        }
        if (command == "smoke_hook") {
            hook_arg = args.value("arg", "");
            reply(JsonText{"null"});
            // Give the web process a moment to put its frame on screen before the shot.
            g_timeout_add(1000, [](gpointer p) -> gboolean {
                // The folder has to exist before the screenshot command writes into it.
                std::filesystem::create_directories(testing::build_paths::artifact_dir);
                const std::string cmd = std::string("command -v import >/dev/null && import -window root '") +
                                        testing::build_paths::artifact_dir + "/gtk-shell-smoke.png'";
                // The picture is only an artifact: a machine without the import tool, or a failed
                // shot, does not change the test's result.
                [[maybe_unused]] int rc = std::system(cmd.c_str());
                // The one place that ends the loop with code 0. The lambda captures nothing, as a
                // GLib callback must be a plain function pointer, so the shell travels as its data
                // argument.
                static_cast<WindowShell*>(p)->exit(0);
                return G_SOURCE_REMOVE;
            }, shell);
            return;
        }
        reply(fail("Unknown command " + command));
    }
};

TEST(GtkShellSmoke, MainWindowServesThePageAndAnswersThroughTheBridge) {
    // A writable array, since mkdtemp replaces the X characters in place; the shell then gets the
    // finished name.
    char tmpl[] = "/tmp/tarnik-gtk-smoke-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    auto ctx = generated_context_on_config_thread(builtin_assets());
    // Holds the last 64 messages and drops older ones. The pattern gives "level|text", the form
    // the log checks at the end search for.
    auto log_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    log_sink->set_pattern("%l|%v");
    // Optional so that the sink can be detached before the test's scope ends.
    std::optional<tarnik::testing::ScopedLogSink> attached(std::in_place, log::app(), log_sink);
    auto shell = make_gtk_shell(ctx, GtkShellOptions{tmpl, "", {kProbe}});
    ASSERT_TRUE(shell) << shell.error();
    SmokeHandler handler;
    handler.shell = shell->get();
    (*shell)->set_ipc_handler(&handler);
    EXPECT_TRUE((*shell)->has_window("main"));

    WindowShell* s = shell->get();
    // The starting values are the opposite of what is expected below, so a start-up callback that
    // never ran cannot pass as a success.
    Status chat_opened = fail("not tried");
    Status chat_again = {};
    std::optional<bool> chat_visible;
    // Blocks until exit is called, which is why the callback may capture the test's locals by
    // reference.
    int code = s->run([&]() -> Status {
        s->show_window("main");
        s->focus_window("main");
        // A detached chat window, as open_chat_window asks for it; a second one under the same
        // label is refused, so the command focuses the first instead.
        WindowSpec chat;
        chat.label = "chat-42";
        // The "chat=" in the address makes the probe return at once in this window, so only the
        // main page makes the calls and sends a report.
        chat.page = "index.html?chat=42";
        chat.title = "chat #42";
        chat.width = 640;
        chat.height = 540;
        chat_opened = s->open_window(chat);
        chat_again = s->open_window(chat);
        chat_visible = s->is_window_visible("chat-42");
        // Bounds the wait: if the hook command has not ended the loop after 60 seconds, the run
        // returns 3.
        g_timeout_add_seconds(60, [](gpointer p) -> gboolean {
            static_cast<WindowShell*>(p)->exit(3);
            return G_SOURCE_REMOVE;
        }, s);
        return {};
    });
    // Stops the test here, because the checks below read a report that would not be there.
    ASSERT_EQ(code, 0) << "the page never reported";
    EXPECT_TRUE(chat_opened) << chat_opened.error();
    EXPECT_FALSE(chat_again);
    EXPECT_EQ(chat_visible, std::optional<bool>(true));
    // One "chat-42" although it was asked for twice: the refused attempt left no second entry.
    EXPECT_EQ(s->window_labels(), (std::vector<std::string>{"main", "chat-42"}));
    const auto& r = handler.report;
    // Each default given to value differs from the expected result, so a missing key fails the
    // check just as a wrong one does.
    EXPECT_EQ(r.value("pong", 0), 7);
    EXPECT_EQ(handler.hook_arg, "away");
    EXPECT_TRUE(handler.caller_was_builtin) << "a page of our own scheme must reach commands as a built-in page";
    // The page passes on the rejection it received; had the call gone through, the text would be
    // "allowed".
    EXPECT_EQ(r.value("refused", ""), "Command window.show not allowed by ACL");
    EXPECT_EQ(r.value("version", ""), "2.24.0");
    EXPECT_EQ(r.value("storage", ""), "1");
    // The same length as the script's 2.5 * 1024 * 1024 + 3, in whole numbers: 2097152 + 524288 +
    // 3 = 2621443.
    const std::size_t file_size = 2u * 1024 * 1024 + 512 * 1024 + 3;
    EXPECT_EQ(r["keyed_bytes"], (Json{{"size", file_size}, {"matching", file_size}, {"name", "x.bin"}, {"raw", false}}));
    EXPECT_EQ(r["raw_bytes"], (Json{{"size", 4}, {"matching", 4}, {"name", ""}, {"raw", true}}));
    EXPECT_EQ(r.value("styled", ""), "37px");
    // The inline boot script ran under the page policy: it chose the theme and painted it.
    const std::string theme = r.value("theme", "");
    EXPECT_TRUE(theme == "dark" || theme == "light") << theme;
    // The expected colour follows the theme the page reports, so the test passes on a dark or a
    // light desktop but not when the name and the painted background disagree.
    EXPECT_EQ(r.value("background", ""), theme == "dark" ? "rgb(26, 26, 26)" : "rgb(244, 255, 247)");
    // Both deliberate errors reached the program's log through the page's reports.
    attached.reset();
    std::string page_errors;
    for (const auto& line : log_sink->last_formatted()) {
        if (line.find("page error: ") != std::string::npos) page_errors += line;
    }
    EXPECT_NE(page_errors.find("warning|page error: smoke: deliberate error (tarnik://localhost/assets/probe.js:5)"),
              std::string::npos)
        << page_errors;
    EXPECT_NE(page_errors.find("warning|page error: unhandled rejection: Error: smoke: deliberate rejection"),
              std::string::npos)
        << page_errors;
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace tarnik
