// Channel messages: pages, sending, edits, deletions, reactions, the pin, threads and the
// typing notice.
#include "server/org/org_commands.h"
#include "server/org/org_rows.h"

namespace tarnik::org {
namespace {

constexpr std::string_view kMessages = "orgs/{orgId}/channels/{channelId}/messages";
// The names in braces are filled from the arguments, so a command that uses this path must declare
// messageId as well as orgId and channelId.
constexpr std::string_view kMessage = "orgs/{orgId}/channels/{channelId}/messages/{messageId}";
constexpr std::string_view kPin = "orgs/{orgId}/channels/{channelId}/pin";

// Never fails once its arguments are read: without a client or a live socket the notice is
// simply not sent. No session token is needed, the socket carries its own.
asio::awaitable<CommandResult> send_org_typing(CommandContext ctx) {
    const auto& args = ctx.args();
    auto client = social::take_server_client(ctx.shared());
    if (!client) co_return OrderedJson();
    // The keys are the server's names, not the page's. For channel "c1" in organisation "o1" the
    // text queued is
    // {"payload":{"channel_id":"c1","is_typing":true,"nickname":"Ann","org_id":"o1"},"type":"org_typing"}.
    // An empty result follows whether or not a socket took the frame.
    queue_frame(*client, Json{{"payload",
                               {{"channel_id", args.text("channelId")},
                                {"is_typing", args.boolean("isTyping")},
                                {"nickname", args.text("nickname")},
                                {"org_id", args.text("orgId")}}},
                              {"type", "org_typing"}});
    co_return OrderedJson();
}

}  // namespace

// An argument's name ties together its ArgSpec, its place in the path and its body or query field.
// Renaming one means renaming it in all of them, and in the page that calls the command.
void register_message_commands(CommandTable& table) {
    using enum ArgType;
    const auto data = ResultForm::data_member;
    const auto none = ResultForm::no_result;
    const ArgSpec org{"orgId", text};
    const ArgSpec channel{"channelId", text};
    const std::vector<Field> page{from_arg("limit", "limit"), from_arg("offset", "offset")};

    table.add(org_command("server_get_org_messages", "Get messages error: ",
                          {org, channel, {"limit", u32}, {"offset", u32}}, "GET", kMessages, no_body(), data, page));
    // A message that answers nothing leaves reply_to_id out of the body altogether: content "hi"
    // with contentType "text" sends only content and type. The page's contentType goes out under
    // the shorter name type.
    table.add(org_command("server_send_org_message", "Send message error: ",
                          {org, channel, {"content", text}, {"contentType", text}, {"replyToId", optional_text}},
                          "POST", kMessages,
                          object_body({from_arg("content", "content"), omit_if_absent("reply_to_id", "replyToId"),
                                       from_arg("type", "contentType")}),
                          data));
    // Only the new content is sent; an edit through this command can't change the message's type
    // or what it replies to.
    table.add(org_command("server_edit_org_message",
                          "Edit message error: ", {org, channel, {"messageId", text}, {"content", text}}, "PUT",
                          kMessage, object_body({from_arg("content", "content")}), data));
    table.add(org_command("server_delete_org_message", "Delete message error: ", {org, channel, {"messageId", text}},
                          "DELETE", kMessage, no_body(), none));
    table.add(org_command("server_react_org_message",
                          "React error: ", {org, channel, {"messageId", text}, {"emoji", text}}, "POST",
                          "orgs/{orgId}/channels/{channelId}/messages/{messageId}/react",
                          object_body({from_arg("emoji", "emoji")}), data));
    // A DELETE here has no body, so the emoji moves into the path, while the react command above
    // sends it as a body field. Both return data, unlike the deletion of a message.
    table.add(org_command("server_unreact_org_message",
                          "Unreact error: ", {org, channel, {"messageId", text}, {"emoji", text}}, "DELETE",
                          "orgs/{orgId}/channels/{channelId}/messages/{messageId}/react/{emoji}", no_body(), data));
    // The pin's path names only the channel, so the message to pin travels in the body. Reading
    // and removing the pin then need no message id.
    table.add(org_command("server_pin_org_message", "Pin org message error: ", {org, channel, {"messageId", text}},
                          "POST", kPin, object_body({from_arg("message_id", "messageId")}), data));
    table.add(org_command("server_get_pinned_org_message", "Get pinned message error: ", {org, channel}, "GET", kPin,
                          no_body(), data));
    table.add(org_command("server_unpin_org_message", "Unpin org message error: ", {org, channel}, "DELETE", kPin,
                          no_body(), none));
    // Here messageId names the message whose thread is read, and limit and offset page through the
    // replies as they do for the channel.
    table.add(org_command("server_get_org_thread", "Get thread error: ",
                          {org, channel, {"messageId", text}, {"limit", u32}, {"offset", u32}}, "GET",
                          "orgs/{orgId}/channels/{channelId}/messages/{messageId}/thread", no_body(), data, page));
    // threadId stands where the reading command above has messageId, so the same id serves both.
    // The type is fixed to "text": the page can't choose it, as it can for a channel message.
    table.add(org_command("server_send_thread_message",
                          "Send thread message error: ", {org, channel, {"threadId", text}, {"content", text}}, "POST",
                          "orgs/{orgId}/channels/{channelId}/messages/{threadId}/thread",
                          object_body({from_arg("content", "content"), fixed("type", "text")}), data));
    // This is a coroutine rather than a REST row because it sends a socket frame and waits for no
    // reply.
    table.add(Command::coroutine("server_send_org_typing", {org, channel, {"isTyping", boolean}, {"nickname", text}},
                                 send_org_typing));
}

}  // namespace tarnik::org
