#include "app/dispatcher.h"

#include <memory>

namespace tarnik {

Result<JsonText> write_reply(const CommandResult& result) {
    if (!result) return fail(result.error());
    try {
        return JsonText{result->dump()};
    } catch (const OrderedJson::exception& ex) {
        return fail(ex.what());
    }
}

void CommandDispatcher::invoke(IpcRequest request, ReplyFn reply) {
    if (!request.caller.builtin_page) {
        reply(fail(kCallerRefused));
        return;
    }
    const Command* command = table_.find(request.command);
    if (!command) {
        reply(fail(format_text(kCommandNotFound, {request.command})));
        return;
    }
    // The invocation moves into the job; nothing of the shell's call frame is kept.
    auto job = [this, command, request = std::move(request), reply = std::move(reply)]() {
        execute(*command, request, reply);
    };
    if (command->kind == CommandKind::sync) {
        app_.shell().post(std::move(job));
    } else {
        // The main loop only hands the invocation over; reading the arguments and the work
        // happen on the pool.
        app_.runtime().post(std::move(job));
    }
}

void CommandDispatcher::execute(const Command& command, const IpcRequest& request, const ReplyFn& reply) {
    AppState* state = app_.state();
    if (!state) {
        reply(fail(kNotReady));
        return;
    }
    auto args = read_command_args(command, request);
    if (!args) {
        reply(fail(args.error()));
        return;
    }
    CommandContext ctx{&app_, state, std::make_shared<const CommandArgs>(std::move(*args)), request.caller};
    if (command.plain) {
        reply(write_reply(command.plain(ctx)));
        return;
    }
    // Parameters, not captures: a coroutine lambda's captures die with the lambda object.
    app_.runtime().spawn([](CoroutineBody run, CommandContext context, ReplyFn answer) -> asio::awaitable<void> {
        auto result = co_await run(std::move(context));
        answer(write_reply(result));
    }(command.coroutine_body, std::move(ctx), reply));
}

}  // namespace tarnik
