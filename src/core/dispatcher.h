#pragma once
// The IPC entry point: finds the command, reads its arguments, runs it on the main loop or
// the worker pool and answers through the shell's reply function. invoke() may be called on
// any thread (the bridge calls it on the connection's own side); a synchronous command's
// arguments are read on the calling thread, its body on the main loop.
#include "core/app.h"
#include "core/command_table.h"
#include "core/ipc.h"

namespace tarnik {

inline constexpr const char* kCallerRefused = "IPC call refused: the calling page is not one of the built-in pages";
inline constexpr const char* kNotReady = "The application is still starting";

class CommandDispatcher final : public IpcHandler {
public:
    // Both outlive the dispatcher (they live until the process ends).
    CommandDispatcher(App& app, const CommandTable& table) : app_(app), table_(table) {}

    void invoke(IpcRequest request, ReplyFn reply) override;

private:
    void execute(const Command& command, Result<CommandArgs> args, IpcCaller caller, const ReplyFn& reply);

    App& app_;
    const CommandTable& table_;
};

// The value's JSON text, or the writer's message when it cannot be written (text that is not
// UTF-8).
Result<JsonText> write_reply(const CommandResult& result);

}  // namespace tarnik
