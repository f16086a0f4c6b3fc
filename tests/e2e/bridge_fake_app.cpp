// A stand-in for `tarnik --bridge`: the real bridge shell with a scripted command handler.
//   echo  -> its arguments          env {name} -> that environment variable or null
//   emit {event,payload} -> emits it, then null
//   exit {code} -> ends the main loop with that code
// FAKE_SETUP_FAIL=text makes the set-up step fail with that text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/shell/bridge/bridge_shell.h"

namespace {

class ScriptedHandler : public tarnik::IpcHandler {
public:
    explicit ScriptedHandler(tarnik::WindowShell& shell) : shell_(shell) {}

    void invoke(tarnik::IpcRequest request, tarnik::ReplyFn reply_text) override {
        const std::string& cmd = request.command;
        const tarnik::Json& args = request.args;
        auto reply = [&reply_text](tarnik::Result<tarnik::Json> value) {
            if (!value) return reply_text(tarnik::fail(value.error()));
            reply_text(tarnik::JsonText{value->dump()});
        };
        if (cmd == "echo") return reply(args);
        if (cmd == "env") {
            const char* value = std::getenv(args.value("name", std::string()).c_str());
            return reply(value ? tarnik::Json(value) : tarnik::Json(nullptr));
        }
        if (cmd == "emit") {
            shell_.emit(args.value("event", std::string()), args.value("payload", tarnik::Json()));
            return reply(tarnik::Json(nullptr));
        }
        if (cmd == "exit") {
            reply(tarnik::Json(nullptr));
            return shell_.exit(args.value("code", 0));
        }
        reply(tarnik::fail("unknown command " + cmd));
    }

private:
    tarnik::WindowShell& shell_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "--bridge") {
        std::fprintf(stderr, "usage: %s --bridge [HOST:PORT]\n", argv[0]);
        return 2;
    }
    auto shell = tarnik::make_bridge_shell(argc > 2 ? argv[2] : "");
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().c_str());
        return 2;
    }
    ScriptedHandler handler(**shell);
    (*shell)->set_ipc_handler(&handler);
    return (*shell)->run([]() -> tarnik::Status {
        if (const char* text = std::getenv("FAKE_SETUP_FAIL")) return tarnik::fail(text);
        return {};
    });
}
