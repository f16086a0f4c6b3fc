#include "core/dispatcher.h"

#include <memory>

namespace tarnik {

Result<JsonText> write_reply(const CommandResult& result) {
    TARNIK_TRY(result);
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
    if (command->kind == CommandKind::sync) {
        // The arguments are read where the call arrived (a bridge connection's own thread), and
        // the request's JSON is freed there: reading and freeing grow with what the page sent,
        // and the main loop serves every window. Only the body runs on the main loop.
        auto args = std::make_shared<Result<CommandArgs>>(read_command_args(*command, request));
        app_.shell().post([this, command, args = std::move(args), caller = std::move(request.caller),
                           reply = std::move(reply)]() mutable {
            execute(*command, std::move(*args), std::move(caller), reply);
        });
        return;
    }
    // The main loop only hands the invocation over; reading the arguments and the work happen
    // on the pool.
    app_.runtime().post([this, command, request = std::move(request), reply = std::move(reply)]() mutable {
        execute(*command, read_command_args(*command, request), std::move(request.caller), reply);
    });
}

void CommandDispatcher::execute(const Command& command, Result<CommandArgs> args, IpcCaller caller,
                                const ReplyFn& reply) {
    AppState* state = app_.state();
    if (!state) {
        reply(fail(kNotReady));
        return;
    }
    if (!args) {
        reply(fail(args.error()));
        return;
    }
    CommandContext ctx{&app_, state, std::make_shared<const CommandArgs>(std::move(*args)), std::move(caller)};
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
