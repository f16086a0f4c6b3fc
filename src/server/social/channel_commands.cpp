// Broadcast channels: lists, the owner's changes, subscriptions and posts. Records come back
// inside the reply's "data" member.
#include "server/records/channel_records.h"
#include "server/social/server_command.h"
#include "server/social/social_commands.h"

namespace tarnik::social {
namespace {

// Sent as `limit` by server_get_channels alone, which takes no offset; server_get_my_channels
// sends no limit.
constexpr int kChannelPageSize = 50;
// Sent as `limit` with each request for posts. The caller chooses the offset but not the page
// size.
constexpr int kPostPageSize = 20;

// A row whose reply is not read: body style, any 2xx answers null.
RestRow no_result_row(std::string_view method, std::string_view path, BodyKind body, Texts t) {
    // `record` stays unset because nothing is decoded. The designated initialisers must keep the
    // order in which RestRow declares its members, or this does not compile. The callers pass
    // string literals for method and path, which live as long as the program.
    return RestRow{.method = method,
                   .path = path,
                   .body = body,
                   .style = RequestStyle::body_check,
                   .result = ResultForm::no_result,
                   .texts = t};
}

}  // namespace

// Fills the table with one entry per command: its name, its typed arguments and the RestRow that
// describes the HTTP exchange. Names in braces in a path, and the second name in from_arg and its
// relatives, refer to the declared arguments and must match them exactly; the first name is the
// server's. Renaming an argument therefore means changing both places.
void register_channel_commands(CommandTable& table) {
    // subscribedOnly goes out under the shorter name `subscribed`. An absent search falls back to
    // the default given here, so the parameter is not left out. The first text is empty in the
    // rows of unchecked style; the body_check rows put their "... error: " prefix there.
    table.add(rest_command({"server_get_channels",
                            {{"subscribedOnly", ArgType::boolean}, {"search", ArgType::optional_text}},
                            RestRow{.method = "GET",
                                    .path = "channels",
                                    .query = {from_arg("subscribed", "subscribedOnly"),
                                              from_arg_or("search", "search", ""), fixed("limit", kChannelPageSize)},
                                    .style = RequestStyle::unchecked,
                                    .result = ResultForm::data_list,
                                    .record = record_list_codec<Channel>(),
                                    .texts = texts({}, "Get channels: ", "Parse channels: ")},
                            {}}));
    // Has no query, so neither the filters nor the page limit of server_get_channels apply and the
    // length of the list is up to the server.
    table.add(rest_command({"server_get_my_channels",
                            {},
                            RestRow{.method = "GET",
                                    .path = "channels/my",
                                    .style = RequestStyle::unchecked,
                                    .result = ResultForm::data_list,
                                    .record = record_list_codec<Channel>(),
                                    .texts = texts({}, "Get my channels: ", "Parse my channels: ")},
                            {}}));
    // All three arguments are plain text, not optional_text, so the caller has to give each one.
    // The reply's "data" is read as a full Channel, which brings back members the caller did not
    // send, such as id and created_at. Rows of the data_record form carry a fourth text, for the
    // "data" member.
    table.add(rest_command({"server_create_channel",
                            {{"name", ArgType::text}, {"description", ArgType::text}, {"avatarUrl", ArgType::text}},
                            RestRow{.method = "POST",
                                    .path = "channels",
                                    .body = BodyKind::object,
                                    .body_fields = {from_arg("name", "name"), from_arg("description", "description"),
                                                    from_arg("avatar_url", "avatarUrl")},
                                    .style = RequestStyle::body_check,
                                    .result = ResultForm::data_record,
                                    .record = record_codec<Channel>(),
                                    .texts = texts("Create channel error: ", "Create channel: ", "Parse channel: ",
                                                   "Parse channel data: ")},
                            {}}));
    // An argument that is not given stays out of the body, so the server can tell "leave as it is"
    // from a new value: a call with only the name "News" sends {"name": "News"}. With from_arg_or
    // instead, a default would be sent for the description and could overwrite the stored one.
    table.add(rest_command({"server_patch_channel",
                            {{"channelId", ArgType::text},
                             {"name", ArgType::optional_text},
                             {"description", ArgType::optional_text}},
                            RestRow{.method = "PATCH",
                                    .path = "channels/{channelId}",
                                    .body = BodyKind::object,
                                    .body_fields = {omit_if_absent("name", "name"),
                                                    omit_if_absent("description", "description")},
                                    .style = RequestStyle::body_check,
                                    .result = ResultForm::data_record,
                                    .record = record_codec<Channel>(),
                                    .texts = texts("Patch channel error: ", "Patch channel: ", "Parse channel: ",
                                                   "Parse channel data: ")},
                            {}}));
    // The DELETE rows send no body; the channel is named by the path alone.
    table.add(rest_command({"server_delete_channel",
                            {{"channelId", ArgType::text}},
                            no_result_row("DELETE", "channels/{channelId}", BodyKind::none,
                                          texts("Delete channel error: ", "Delete channel: ")),
                            {}}));
    // The body is an object without fields, since the path already names the channel. The reply is
    // not read, so the caller gets no updated is_subscribed or subscriber_count and has to fetch
    // the channel lists again to see them.
    table.add(rest_command({"server_subscribe_channel",
                            {{"channelId", ArgType::text}},
                            no_result_row("POST", "channels/{channelId}/subscribe", BodyKind::object,
                                          texts("Subscribe error: ", "Subscribe: ")),
                            {}}));
    // The same form as subscribing, with a path of its own: a POST to unsubscribe, not a DELETE on
    // the subscribe path.
    table.add(rest_command({"server_unsubscribe_channel",
                            {{"channelId", ArgType::text}},
                            no_result_row("POST", "channels/{channelId}/unsubscribe", BodyKind::object,
                                          texts("Unsubscribe error: ", "Unsubscribe: ")),
                            {}}));
    // For example, offset 40 goes out together with limit 20. offset is an unsigned 32-bit
    // argument, so it cannot be negative, and it has no default: the first page needs an explicit
    // 0.
    table.add(rest_command({"server_get_channel_posts",
                            {{"channelId", ArgType::text}, {"offset", ArgType::u32}},
                            RestRow{.method = "GET",
                                    .path = "channels/{channelId}/posts",
                                    .query = {fixed("limit", kPostPageSize), from_arg("offset", "offset")},
                                    .style = RequestStyle::unchecked,
                                    .result = ResultForm::data_list,
                                    .record = record_list_codec<ChannelPost>(),
                                    .texts = texts({}, "Get posts: ", "Parse posts: ")},
                            {}}));
    // Without contentType the body carries content_type "text"; a given value replaces that
    // default. Filling in a default fits here because a new post has no earlier value to preserve,
    // unlike the fields of server_patch_channel. The created post comes back as a ChannelPost.
    table.add(rest_command({"server_post_channel",
                            {{"channelId", ArgType::text},
                             {"content", ArgType::text},
                             {"contentType", ArgType::optional_text}},
                            RestRow{.method = "POST",
                                    .path = "channels/{channelId}/posts",
                                    .body = BodyKind::object,
                                    .body_fields = {from_arg("content", "content"),
                                                    from_arg_or("content_type", "contentType", "text")},
                                    .style = RequestStyle::body_check,
                                    .result = ResultForm::data_record,
                                    .record = record_codec<ChannelPost>(),
                                    .texts = texts("Post error: ", "Create post: ", "Parse post: ",
                                                   "Parse post data: ")},
                            {}}));
    // Both ids go into the path: channelId "c1" and postId "p7" give channels/c1/posts/p7.
    table.add(rest_command({"server_delete_channel_post",
                            {{"channelId", ArgType::text}, {"postId", ArgType::text}},
                            no_result_row("DELETE", "channels/{channelId}/posts/{postId}", BodyKind::none,
                                          texts("Delete post error: ", "Delete post: ")),
                            {}}));
}

}  // namespace tarnik::social
