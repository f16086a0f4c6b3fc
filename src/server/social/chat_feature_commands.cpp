// Polls, the pinned message and scheduled messages of a chat on the server. The server owns
// all three; the answers are its "data" member as it sent it.
#include "server/social/server_command.h"
#include "server/social/social_commands.h"

namespace tarnik::social {

// Each row is plain data for rest_command; the closing empty braces mean that no `after` hook
// runs. The names tie a row together: a "{key}" in the path and the second argument of from_arg
// must match a key in the row's argument list. A key that is not listed counts as absent, so a
// path value would be refused on every call and a body field would go out as null.
void register_chat_feature_commands(CommandTable& table) {
    // Arguments arrive in camel case and are renamed for the body, giving
    // {"is_anonymous":false,"is_multiple":true,"options":["a","b"],"question":"q"}. On a status
    // outside 200 to 299 the answer is "Create poll error: " followed by the capped reply body. A
    // good reply without "data" answers null.
    table.add(rest_command({"server_create_poll",
                            {{"chatServerId", ArgType::text},
                             {"question", ArgType::text},
                             {"options", ArgType::text_list},
                             {"isMultiple", ArgType::boolean},
                             {"isAnonymous", ArgType::boolean}},
                            RestRow{.method = "POST",
                                    .path = "chats/{chatServerId}/polls",
                                    .body = BodyKind::object,
                                    .body_fields = {from_arg("is_anonymous", "isAnonymous"),
                                                    from_arg("is_multiple", "isMultiple"),
                                                    from_arg("options", "options"), from_arg("question", "question")},
                                    .style = RequestStyle::body_check,
                                    .result = ResultForm::data_member,
                                    .texts = texts("Create poll error: ", "Create poll: ", "Parse poll: ")},
                            {}}));
    // pollId goes into the path alone and the indices into the body: [0,2] is sent as
    // {"option_indices":[0,2]}. The list is passed on as read, with no range or duplicate check on
    // this side.
    table.add(rest_command({"server_vote_poll",
                            {{"pollId", ArgType::text}, {"optionIndices", ArgType::i64_list}},
                            RestRow{.method = "POST",
                                    .path = "polls/{pollId}/vote",
                                    .body = BodyKind::object,
                                    .body_fields = {from_arg("option_indices", "optionIndices")},
                                    .style = RequestStyle::body_check,
                                    .result = ResultForm::data_member,
                                    .texts = texts("Vote poll error: ", "Vote poll: ", "Parse vote: ")},
                            {}}));
    // With no_result the body of a successful reply is not parsed, so the answer is null whatever
    // it holds. That is why no parse text is given here.
    table.add(rest_command({"server_pin_message",
                            {{"chatServerId", ArgType::text}, {"messageId", ArgType::text}},
                            RestRow{.method = "POST",
                                    .path = "chats/{chatServerId}/pin",
                                    .body = BodyKind::object,
                                    .body_fields = {from_arg("message_id", "messageId")},
                                    .style = RequestStyle::body_check,
                                    .result = ResultForm::no_result,
                                    .texts = texts("Pin message error: ", "Pin message: ")},
                            {}}));
    // Same path as pinning, told apart by the method. The row sets no body kind, so the request
    // carries no JSON body, and no message id is needed.
    table.add(rest_command({"server_unpin_message",
                            {{"chatServerId", ArgType::text}},
                            RestRow{.method = "DELETE",
                                    .path = "chats/{chatServerId}/pin",
                                    .style = RequestStyle::body_check,
                                    .result = ResultForm::no_result,
                                    .texts = texts("Unpin message error: ", "Unpin message: ")},
                            {}}));
    // status_check puts the status text, not the reply body, after the error prefix. A reply
    // without "data" answers null here; an empty list in that case would take
    // ResultForm::data_list.
    table.add(rest_command({"server_list_scheduled",
                            {{"chatServerId", ArgType::text}},
                            RestRow{.method = "GET",
                                    .path = "chats/{chatServerId}/scheduled",
                                    .style = RequestStyle::status_check,
                                    .result = ResultForm::data_member,
                                    .texts = texts("List scheduled error: ", "List scheduled: ",
                                                   "List scheduled parse: ")},
                            {}}));
    // Both ids are checked before the client is taken. An empty schedId is refused, since the path
    // would otherwise end at "scheduled/" and address the whole collection.
    table.add(rest_command({"server_delete_scheduled",
                            {{"chatServerId", ArgType::text}, {"schedId", ArgType::text}},
                            RestRow{.method = "DELETE",
                                    .path = "chats/{chatServerId}/scheduled/{schedId}",
                                    .style = RequestStyle::body_check,
                                    .result = ResultForm::no_result,
                                    .texts = texts("Delete scheduled error: ", "Delete scheduled: ")},
                            {}}));
}

}  // namespace tarnik::social
