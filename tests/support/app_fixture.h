#pragma once
// A running back end without a window system: a fake shell whose main loop the test drains,
// a real worker pool, a manual clock, an in-memory credential store and a database in a
// temporary directory.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/app.h"
#include "app/commands.h"
#include "core/dispatcher.h"
#include "core/ipc_json.h"
#include "app/setup.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace tarnik::testing {

// Opens the database of `dir` into the app's state and registers every command in `table`:
// the start of each test that runs commands without a window system.
inline void start_app(App& app, CredentialStore& store, const TempDir& dir, CommandTable& table) {
    auto db = open_app_database(store, dir.path());
    ASSERT_TRUE(db) << db.error();
    app.install_state(std::make_unique<AppState>(std::move(*db)));
    register_all_commands(table);
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override { start_app(app, store, dir, table); }

    AppState& state() { return app.require_state(); }

    IpcRequest request(const std::string& command, const std::string& args_text, bool bytes = false) {
        IpcRequest r;
        r.command = command;
        r.bytes_payload = bytes;
        r.caller = IpcCaller{"main", "tarnik://localhost", true};
        if (!args_text.empty()) {
            auto parsed = parse_json_noting_duplicates(args_text);
            EXPECT_TRUE(parsed) << parsed.error();
            if (parsed) {
                r.args = parsed->value;
                r.duplicate_keys = parsed->duplicate_keys;
            }
        }
        return r;
    }

    // Invokes and runs the main loop until this invocation is answered.
    Result<OrderedJson> call(IpcRequest r) { return call_command(dispatcher, shell, replies, std::move(r)); }
    Result<OrderedJson> call(const std::string& command, const std::string& args_text = "", bool bytes = false) {
        return call(request(command, args_text, bytes));
    }

    TempDir dir;
    MemoryCredentialStore store;
    ManualClock clock;
    FakeShell shell;
    App app{shell, runtime, clock, store, dir.path(), SetupHooks{}};
    CommandTable table;
    CommandDispatcher dispatcher{app, table};
    Replies replies;
    // Last: its workers are joined before anything they use goes away.
    AsyncRuntime runtime{2};
};

}  // namespace tarnik::testing
