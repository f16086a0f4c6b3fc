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

// Every operation a shell claims is a row of the table, claimed once.
void expect_rows_of_the_table(const std::vector<std::string_view>& handled) {
    EXPECT_FALSE(handled.empty());
    const std::set<std::string_view> distinct(handled.begin(), handled.end());
    EXPECT_EQ(distinct.size(), handled.size()) << "a name handled twice";
    for (auto name : handled) EXPECT_TRUE(shell_operation_index(name)) << name << " is not in the table";
}

TEST(ShellOperationHandlers, EachShellHandlesRowsOfTheTableOnly) {
    const auto headless = headless_shell_operations();
    const auto desktop = gtk_shell_operations();
    {
        SCOPED_TRACE("headless");
        expect_rows_of_the_table(headless);
    }
    {
        SCOPED_TRACE("desktop");
        expect_rows_of_the_table(desktop);
    }
    // What our pages invoke, both shells carry out.
    for (auto name : headless) EXPECT_NE(std::find(desktop.begin(), desktop.end(), name), desktop.end()) << name;
}

// The headless shell answers every row of the table by its handlers: the operation when it
// has one, "not available" for another granted row, the policy's refusal otherwise; and no
// row is granted to a page that is not ours.
TEST(ShellOperationHandlers, HeadlessShellAnswersEveryRowByItsHandlers) {
    const auto handled = headless_shell_operations();
    const auto policy = CommandPolicy::builtin_for_this_build();
    for (const auto& op : shell_operations()) {
        for (const char* window : {"main", "chat-7"}) {
            SCOPED_TRACE(std::string(op.name) + " @" + window);
            EXPECT_FALSE(policy.check(op.name, window, /*local_page=*/false));
            auto parsed = parse_shell_op("shell:" + std::string(op.name), window);
            if (!policy.check(op.name, window, /*local_page=*/true)) {
                ASSERT_FALSE(parsed);
                EXPECT_EQ(parsed.error(), policy_refusal(op.name));
            } else if (std::find(handled.begin(), handled.end(), op.name) != handled.end()) {
                EXPECT_TRUE(parsed) << parsed.error();
            } else {
                ASSERT_FALSE(parsed);
                EXPECT_EQ(parsed.error(), not_available_text(op.name));
            }
        }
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
