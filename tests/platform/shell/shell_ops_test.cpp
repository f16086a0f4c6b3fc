// The operation table is the only list of shell operations: the policy grants from it, and
// each shell attaches its handlers to its rows, so neither can name an operation the other
// does not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_policy.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "platform/shell/shell_ops.h"

namespace tarnik {
namespace {

std::set<std::string> granted_names(const CommandPolicy& policy) {
    std::set<std::string> names;
    for (const auto& [name, grants] : policy.grants()) names.insert(name);
    return names;
}

TEST(OperationTable, IsWhatThePolicyGrants) {
    std::set<std::string> all, release;
    for (const auto& op : shell_operations()) {
        EXPECT_TRUE(all.insert(std::string(op.name)).second) << "listed twice: " << op.name;
        if (op.grant == OperationGrant::local_pages) release.insert(std::string(op.name));
    }
    EXPECT_EQ(granted_names(CommandPolicy::builtin(/*release_build=*/false)), all);
    EXPECT_EQ(granted_names(CommandPolicy::builtin(/*release_build=*/true)), release);
    for (std::size_t i = 0; i < shell_operations().size(); ++i) {
        EXPECT_EQ(shell_operation_index(shell_operations()[i].name), i);
    }
    EXPECT_FALSE(shell_operation_index("window.show"));
    EXPECT_FALSE(shell_operation_index(""));
}

// Every operation a shell claims is a row of the table and is answered by that shell's own
// handler; every other granted one is answered as not available there.
void expect_shell_answers_its_rows(const std::vector<std::string_view>& handled, const char* shell) {
    SCOPED_TRACE(shell);
    EXPECT_FALSE(handled.empty());
    const std::set<std::string_view> claimed(handled.begin(), handled.end());
    EXPECT_EQ(claimed.size(), handled.size()) << "a name handled twice";
    for (auto name : handled) EXPECT_TRUE(shell_operation_index(name)) << name << " is not in the table";

    const auto policy = CommandPolicy::builtin(/*release_build=*/false);
    for (const auto& op : shell_operations()) {
        for (const char* window : {"main", "chat-7"}) {
            SCOPED_TRACE(std::string(op.name) + " @" + window);
            const bool has = claimed.count(op.name) > 0;
            // The headless shell's answer is the same judgement.
            if (std::string_view(shell) == "headless") {
                auto parsed = parse_shell_op("shell:" + std::string(op.name), window);
                if (op.grant == OperationGrant::local_pages_debug_builds && !policy.check(op.name, window, true)) continue;
                if (has) {
                    EXPECT_TRUE(parsed) << parsed.error();
                } else {
                    ASSERT_FALSE(parsed);
                }
            }
            // A remote page is refused by the policy whatever the shell carries out.
            EXPECT_FALSE(policy.check(op.name, window, /*local_page=*/false));
        }
    }
}

TEST(ShellOperationHandlers, EachShellHandlesRowsOfTheTableOnly) {
    expect_shell_answers_its_rows(headless_shell_operations(), "headless");
    expect_shell_answers_its_rows(gtk_shell_operations(), "desktop");
    // What our pages invoke, both shells carry out.
    const auto desktop = gtk_shell_operations();
    for (auto name : headless_shell_operations()) {
        EXPECT_NE(std::find(desktop.begin(), desktop.end(), name), desktop.end()) << name;
    }
}

TEST(ShellOperationHandlers, JudgeAnswersRefusalNotAvailableOrTheHandler) {
    const ShellOpHandlers<int> handlers{{"window.minimize", 1}, {"app.version", 2}};
    EXPECT_EQ(handlers.names(), (std::vector<std::string_view>{"app.version", "window.minimize"}));
    const auto policy = CommandPolicy::builtin(/*release_build=*/true);

    auto minimize = handlers.judge(policy, "window.minimize", "chat-3", true);
    ASSERT_TRUE(minimize) << minimize.error();
    EXPECT_EQ(**minimize, 1);

    auto remote = handlers.judge(policy, "window.minimize", "main", false);
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(), "Command window.minimize not allowed by ACL");

    auto granted_elsewhere = handlers.judge(policy, "path.join", "main", true);
    ASSERT_FALSE(granted_elsewhere);
    EXPECT_EQ(granted_elsewhere.error(), "Command path.join is not available in this shell");

    auto devtools = handlers.judge(policy, "webview.toggle_devtools", "main", true);
    ASSERT_FALSE(devtools);
    EXPECT_EQ(devtools.error(), "Command webview.toggle_devtools not allowed by ACL");

    const std::string long_name(300, 'y');
    auto cut = handlers.judge(policy, long_name, "main", true, 10);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "Command yyyyyyyyyy not allowed by ACL");
    auto whole = handlers.judge(policy, long_name, "main", true);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), "Command " + long_name + " not allowed by ACL");
}

TEST(ShellOperationHandlersDeathTest, NamesOutsideTheTableStopTheProgram) {
    EXPECT_DEATH((ShellOpHandlers<int>{{"window.show", 1}}), "outside the operation table: window.show");
    EXPECT_DEATH((ShellOpHandlers<int>{{"app.name", 1}, {"app.name", 2}}), "twice: app.name");
}

}  // namespace
}  // namespace tarnik
