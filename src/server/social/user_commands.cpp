// Users, profiles and server contacts.
#include "common/log.h"
#include "server/transport/forwarding.h"
#include "server/social/server_command.h"
#include "server/social/social_commands.h"
#include "server/records/user_records.h"

namespace tarnik::social {
namespace {

// Without a client these two answer in the interface's language, as the contact dialogs
// show the text as it stands.
constexpr std::string_view kOutgoing = "outgoing";

// The server's mark on an account may confirm a contact but never takes back a verification
// the user made by comparing safety numbers: only a verified answer is written, so the local
// flag is never lowered from here.
void copy_server_verification(const CommandContext& ctx, const OrderedJson& user) {
    // Every early return comes before the database is locked, so an answer without a usable mark
    // or key costs no lock and changes nothing.
    const auto verified = user.find("is_verified");
    const auto key = user.find("public_key");
    // The type test has to precede get<bool>, which throws on a value of another type. A missing
    // mark, a null and a plain false all end here.
    if (verified == user.end() || !verified->is_boolean() || !verified->get<bool>()) return;
    if (key == user.end() || !key->is_string()) return;
    // The key comes from the answer and not from the command's argument, because server_get_user
    // also accepts a custom id, which would not name a contact by its key.
    const std::string public_key = key->get<std::string>();
    auto db = ctx.shared().db.lock();
    // The answer stands whatever the local write does.
    if (!db->mark_contact_verified(public_key)) log::storage().warn("Server verification not stored");
}

// Adds the contact on the server only. Unlike send_contact_request it writes no local row, and
// success is answered with an empty JSON value.
asio::awaitable<CommandResult> server_add_contact(CommandContext ctx) {
    auto client = take_server_client(ctx.shared());
    if (!client) co_return fail(std::string(kNotConnectedToServer));
    Status added = co_await add_server_contact(client, ctx.args().text("contactPk"), ctx.args().optional_text("message"));
    if (!added) co_return fail(cap_error_text(added.error()));
    co_return OrderedJson();
}

// Asks the server first and records the request locally only after it was accepted, so a refused
// request leaves no outgoing row behind.
asio::awaitable<CommandResult> send_contact_request(CommandContext ctx) {
    // Kept in a variable because it is needed twice: for the server call and, after that call has
    // finished, for the local row.
    const std::string recipient = ctx.args().text("recipientPk");
    auto client = take_server_client(ctx.shared());
    if (!client) co_return fail(std::string(kNoServerConnection));
    // No message goes with this request, so add_server_contact sends a null one. The nickname is
    // not sent either; it is used for the local row alone.
    Status added = co_await add_server_contact(client, recipient, std::nullopt);
    if (!added) co_return fail(cap_error_text(added.error()));
    {
        // The lock is taken after the server call and its block contains no co_await, so the
        // database is not held while the task is suspended. A missing nickname is stored as empty
        // text.
        auto db = ctx.shared().db.lock();
        // An existing pending request for the key is kept as it is; a storage failure does
        // not undo what the server already accepted.
        auto row = db->add_contact_request(recipient, ctx.args().optional_text("nickname").value_or(""),
                                           std::string(kOutgoing));
        if (!row) log::storage().warn("Outgoing contact request not stored: {}", row.error());
    }
    co_return OrderedJson();
}

}  // namespace

// Commands that are a single request are given as rows; the two that go through add_server_contact
// are registered as coroutines at the end.
void register_user_commands(CommandTable& table) {
    // Carries the text for a missing client, which every row below takes over through the helper
    // that follows.
    const Texts base{.no_client = kNotConnectedToServer};
    // Starts from a copy of the base, so one row's texts cannot leak into the next. The parse
    // prefix may be left out, as the rows with no_result do. The prefixes are passed as views of
    // literals, which outlive the table.
    auto texts = [&](std::string_view error, std::string_view send, std::string_view parse = {}) {
        Texts t = base;
        t.error_prefix = error;
        t.send_prefix = send;
        t.parse_prefix = parse;
        return t;
    };
    // The search text travels as the query parameter q, not as part of the path: a query of "ann"
    // becomes q=ann on users/search.
    table.add(rest_command({"server_search_users",
                            {{"query", ArgType::text}},
                            RestRow{.method = "GET",
                                    .path = "users/search",
                                    .query = {from_arg("q", "query")},
                                    .style = RequestStyle::status_check,
                                    .result = ResultForm::typed_result,
                                    .record = record_list_codec<ServerUser>(),
                                    .texts = texts("Search users error: ", "Search users failed: ",
                                                   "Parse search results: ")},
                            {}}));
    // The name in braces must equal the argument's name, since that is how the path gets its
    // value. This is the one row here with a follow-up function: copy_server_verification receives
    // the answer and may raise the local contact's verified flag.
    table.add(rest_command({"server_get_user",
                            {{"pkOrCustomId", ArgType::text}},
                            RestRow{.method = "GET",
                                    .path = "users/{pkOrCustomId}",
                                    .style = RequestStyle::status_and_body_check,
                                    .result = ResultForm::typed_result,
                                    .record = record_codec<ServerUser>(),
                                    .texts = texts("Get user error ", "Get user failed: ", "Parse user: ")},
                            copy_server_verification}));
    // An argument that was not given leaves its field out of the body, so the server can tell
    // "unchanged" from a new value. Changing only the nickname to "Ann" sends just
    // {"nickname":"Ann"}. Using from_arg here would lose that explicit choice.
    table.add(rest_command({"server_update_profile",
                            {{"nickname", ArgType::optional_text},
                             {"avatarUrl", ArgType::optional_text},
                             {"statusText", ArgType::optional_text},
                             {"customId", ArgType::optional_text}},
                            RestRow{.method = "PATCH",
                                    .path = "users/me",
                                    .body = BodyKind::object,
                                    .body_fields = {omit_if_absent("nickname", "nickname"),
                                                    omit_if_absent("avatar_url", "avatarUrl"),
                                                    omit_if_absent("status_text", "statusText"),
                                                    omit_if_absent("custom_id", "customId")},
                                    .style = RequestStyle::status_and_body_check,
                                    .result = ResultForm::no_result,
                                    .texts = texts("Update profile error ", "Update profile failed: ")},
                            {}}));
    table.add(rest_command({"server_get_contact_requests",
                            {},
                            RestRow{.method = "GET",
                                    .path = "contacts/requests",
                                    .style = RequestStyle::status_check,
                                    .result = ResultForm::typed_result,
                                    .record = record_list_codec<ServerContactRequest>(),
                                    .texts = texts("Get contact requests error: ", "Get contact requests failed: ",
                                                   "Parse contact requests: ")},
                            {}}));
    // The sender's key is the only input and goes into the path, so there is no body: fromPk "abc"
    // gives PUT contacts/requests/abc/accept. The row has no follow-up function, so nothing is
    // written locally from here.
    table.add(rest_command({"server_accept_contact",
                            {{"fromPk", ArgType::text}},
                            RestRow{.method = "PUT",
                                    .path = "contacts/requests/{fromPk}/accept",
                                    .style = RequestStyle::status_and_body_check,
                                    .result = ResultForm::no_result,
                                    .texts = texts("Accept contact error ", "Accept contact failed: ")},
                            {}}));
    // Differs from accepting in the last path segment and the texts; the two rows should be
    // changed together.
    table.add(rest_command({"server_reject_contact",
                            {{"fromPk", ArgType::text}},
                            RestRow{.method = "PUT",
                                    .path = "contacts/requests/{fromPk}/reject",
                                    .style = RequestStyle::status_and_body_check,
                                    .result = ResultForm::no_result,
                                    .texts = texts("Reject contact error ", "Reject contact failed: ")},
                            {}}));
    table.add(Command::coroutine("server_add_contact",
                                 {{"contactPk", ArgType::text}, {"message", ArgType::optional_text}},
                                 server_add_contact));
    // Takes a nickname where server_add_contact takes a message: the first stays in the local
    // database, the second goes to the server.
    table.add(Command::coroutine("send_contact_request",
                                 {{"recipientPk", ArgType::text}, {"nickname", ArgType::optional_text}},
                                 send_contact_request));
}

}  // namespace tarnik::social
