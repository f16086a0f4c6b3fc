/*
 * Pins down which operations the built-in command policy lets a window call, and how its wildcard
 * patterns match. Each row of the main table asks the release policy about an operation, a window
 * label and whether the page is local, and a refusal must also carry the exact message. The size
 * test complements the rows: they show chosen operations, while the totals reveal one that was
 * added or removed without a row.
 */
#include <gtest/gtest.h>

#include "config/command_policy.h"

namespace tarnik {
namespace {

TEST(CommandPolicy, Table) {
    const auto policy = CommandPolicy::builtin(/*release_build=*/true);
    struct Case {
        const char* op;
        const char* window;
        // False stands for a remote page. The same operation and window that pass with true are
        // then refused, as the two window.minimize rows for "main" show.
        bool local;
        bool allowed;
    } cases[] = {
        // what the interface uses, from the main window and from a detached chat window
        {"window.minimize", "main", true, true},
        {"window.toggle_maximize", "chat-42", true, true},
        {"window.close", "main", true, true},
        {"window.start_dragging", "chat-7", true, true},
        {"event.listen", "main", true, true},
        {"event.unlisten", "chat-1", true, true},
        {"notification.notify", "main", true, true},
        {"notification.is_permission_granted", "main", true, true},
        {"shell.open", "chat-3", true, true},
        {"updater.check", "main", true, true},
        {"updater.download_and_install", "main", true, true},
        {"process.restart", "main", true, true},
        {"app.version", "chat-9", true, true},
        {"window.is_maximized", "main", true, true},
        // a remote page gets nothing
        {"window.minimize", "main", false, false},
        {"app.version", "main", false, false},
        // showing, focusing, creating windows and running programs stay native-only
        {"window.show", "main", true, false},
        {"window.set_focus", "main", true, false},
        {"window.create", "main", true, false},
        {"window.set_size", "main", true, false},
        {"shell.execute", "main", true, false},
        {"shell.spawn", "main", true, false},
        {"webview.create_webview_window", "main", true, false},
        {"webview.clear_all_browsing_data", "main", true, false},
        {"app.default_window_icon", "main", true, false},
        // left out: arbitrary image paths, developer tools in release builds
        {"image.from_path", "main", true, false},
        {"webview.toggle_devtools", "main", true, false},
        // unknown operations
        {"updater.uninstall", "main", true, false},
        {"", "main", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " @" + c.window);
        auto r = policy.check(c.op, c.window, c.local);
        EXPECT_EQ(static_cast<bool>(r), c.allowed);
        if (!c.allowed) {
            ASSERT_FALSE(r);
            // The text is the same whatever caused the refusal, be it a remote page, an operation
            // kept back or an unknown one. For the empty name it has two blanks in a row: "Command
            // not allowed by ACL".
            EXPECT_EQ(r.error(), "Command " + std::string(c.op) + " not allowed by ACL");
        }
    }
}

TEST(CommandPolicy, SizeAndDebugDevtools) {
    // Changing the set of operations means changing both totals. The debug policy is larger by
    // one, and it allows the developer tools operation that the release table above refuses.
    EXPECT_EQ(CommandPolicy::builtin(true).size(), 114u);
    auto debug = CommandPolicy::builtin(false);
    EXPECT_EQ(debug.size(), 115u);
    EXPECT_TRUE(debug.check("webview.toggle_devtools", "main", true));
}

// The pattern must cover the whole text: "*-1" accepts "chat-1" but not "chat-12". A star also
// matches nothing at all, while a question mark takes exactly one character, so "ma?n" fails on
// "maain".
TEST(CommandPolicy, GlobTable) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*", "main", true},       {"*", "", true},          {"chat-*", "chat-12", true},
        {"chat-*", "main", false}, {"ma?n", "main", true},   {"ma?n", "maain", false},
        {"*-1", "chat-1", true},   {"*-1", "chat-12", false}, {"main", "main", true},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace tarnik
