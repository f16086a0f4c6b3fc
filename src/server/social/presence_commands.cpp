// Nudges, typing notices and the support chat.
#include "server/transport/forwarding.h"
#include "server/social/server_command.h"
#include "server/social/social_commands.h"

namespace tarnik::social {
namespace {

// Sent along with an empty string, so this type is all that tells a nudge from another message
// sent through the same call.
constexpr std::string_view kNudgeType = "nudge";

// Unlike send_typing, this waits for the send and reports its failure. Without a client it answers
// kNoServerConnection, not the kNotConnectedToServer text of the REST rows below. The send error
// may quote a server reply, so it is capped before it reaches the caller. Success answers null.
asio::awaitable<CommandResult> send_nudge(CommandContext ctx) {
    const std::string recipient = ctx.args().text("recipientPk");
    auto client = take_server_client(ctx.shared());
    if (!client) co_return fail(std::string(kNoServerConnection));
    Status sent = co_await send_server_chat_message(client, recipient, std::string(), std::string(kNudgeType));
    if (!sent) co_return fail(cap_error_text(sent.error()));
    co_return OrderedJson();
}

// Never fails and never waits for the server: a notice that cannot go out now is simply not
// sent. Only a peer whose server chat is already known can be told.
asio::awaitable<CommandResult> send_typing(CommandContext ctx) {
    const std::string recipient = ctx.args().text("recipientPk");
    const bool is_typing = ctx.args().boolean("isTyping");
    auto client = take_server_client(ctx.shared());
    // The null test must come first, as the flag is read through the client. The socket can still
    // drop after this test, which is why the queue is tested again before the push.
    if (!client || !client->ws_connected->load()) co_return OrderedJson();
    // The id is copied out, so nothing points into the map once `with` has returned. An unknown
    // peer gives none and ends the call quietly.
    auto chat_id = client->peer_chat_ids->with([&](auto& ids) -> std::optional<std::string> {
        auto it = ids.find(recipient);
        if (it == ids.end()) return std::nullopt;
        return it->second;
    });
    if (!chat_id) co_return OrderedJson();
    // For chat "c1" the frame reads {"payload":{"chat_id":"c1","is_typing":true},"type":"typing"}.
    const Json frame{{"payload", {{"chat_id", *chat_id}, {"is_typing", is_typing}}}, {"type", "typing"}};
    // By default dump throws on invalid UTF-8; `replace` substitutes U+FFFD instead, which keeps
    // this command from failing on a bad id.
    std::string text = frame.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The push only queues the text. With a null queue the notice is dropped.
    client->ws_sender->with([&](std::shared_ptr<WsQueue>& queue) {
        if (queue) queue->push(WsMessage{WsMessage::Kind::text, std::move(text)});
    });
    co_return OrderedJson();
}

}  // namespace

// The keys listed here must be the ones the two handlers read from ctx.args().
void register_presence_commands(CommandTable& table) {
    table.add(Command::coroutine("send_nudge", {{"recipientPk", ArgType::text}}, send_nudge));
    table.add(Command::coroutine("send_typing", {{"recipientPk", ArgType::text}, {"isTyping", ArgType::boolean}},
                                 send_typing));
    // The texts are given by position: no client, error, send, parse, data parse. The last stays
    // empty because only data_record uses it.
    table.add(rest_command({"get_support_history",
                            {},
                            RestRow{.method = "GET",
                                    .path = "support/my",
                                    .style = RequestStyle::status_check,
                                    .result = ResultForm::data_member,
                                    .texts = {kNotConnectedToServer, "Support history error: ", "Support history: ",
                                              "Support history parse: ", {}}},
                            {}}));
    // Sends {"message":"..."} and answers null on success. The parse texts are empty since
    // no_result returns before any parsing.
    table.add(rest_command({"send_support_message",
                            {{"message", ArgType::text}},
                            RestRow{.method = "POST",
                                    .path = "support",
                                    .body = BodyKind::object,
                                    .body_fields = {from_arg("message", "message")},
                                    .style = RequestStyle::body_check,
                                    .result = ResultForm::no_result,
                                    .texts = {kNotConnectedToServer, "Send support error: ", "Send support: ", {}, {}}},
                            {}}));
}

}  // namespace tarnik::social
