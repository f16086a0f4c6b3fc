#pragma once
// The organisation commands through the dispatcher against the fake relay server (see
// SocialTest), with a way to run a command body directly on arguments built in memory.
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_server.h"
#include "social_fixture.h"

namespace tarnik::testing {

inline fake::Reply raw_reply(int status, std::string body) {
    fake::Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

class OrgTest : public SocialTest {
protected:
    // The command's own body on `args` as given, without the dispatcher's JSON reading.
    Result<OrderedJson> call_direct(std::string_view name, CommandArgs args) {
        const Command* command = table.find(name);
        EXPECT_NE(command, nullptr) << name;
        if (!command) return fail("no command");
        CommandContext ctx{&app, &state(), std::make_shared<const CommandArgs>(std::move(args)),
                           IpcCaller{"main", "tarnik://localhost", true}};
        return asio::co_spawn(runtime.executor(), command->coroutine_body(std::move(ctx)), asio::use_future).get();
    }

    // The next frame of `type` on a test socket, skipping others; none when none comes.
    static std::optional<nlohmann::json> next_frame(fake::TestSocket& socket, const std::string& type) {
        for (int i = 0; i < 20; ++i) {
            auto text = socket.read_text();
            if (!text) return std::nullopt;
            auto frame = nlohmann::json::parse(*text, nullptr, false);
            if (frame.is_object() && frame.value("type", "") == type) return frame;
        }
        return std::nullopt;
    }

    std::string my_token() { return *client->session_token->get(); }
};

}  // namespace tarnik::testing
