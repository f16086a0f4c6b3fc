#pragma once
// The one request routine behind every REST command of the social services and of the
// organisation workspace. A command is a table row: its IPC name and typed arguments, and a
// `RestRow` that says which request to build from them, how to test the reply and what to
// answer. What is particular to a command (a local write after the reply) is a hook on the row.
//
// Steps of one call, in this order; the first failure is the answer:
//   1. arguments: read by the dispatcher from the row's ArgSpecs; then every path value is
//      checked: empty, "." or ".." would change the route and is refused (kInvalidPathValue);
//   2. server client: copied out of AppState.server_client (lock held only for the copy);
//      none: `texts.no_client`;
//   3. session token: read_session_token; none: "Not authenticated";
//   4. URL: base URL + "/api/v1/" + path, each "{argKey}" replaced by that argument
//      percent-encoded as one segment; query pairs form-encoded in the row's order;
//   5-6. one request with "Authorization: Bearer <token>" and the JSON body (object keys in
//      byte order); no reply: `texts.send_prefix` + the HTTP client's text (kSendError);
//   7. status test by `style` (status_check / body_check / status_and_body_check / unchecked);
//      reply bodies in error texts are decoded lossily as UTF-8 and capped in length;
//   8. result by `result` (typed_result / data_member / data_record / data_list / whole_reply /
//      no_result); a body that is not the expected JSON: `texts.parse_prefix` + the client's
//      text (kDecodeError, nothing after it); a "data" member that is not the record
//      (data_record): `texts.data_parse_prefix` + the reader's description; data_list answers
//      [] for anything but a list of records;
//   9. the row's `after` hook, given the answer (its outcome never changes the answer);
//  10. the answer: the JSON value, records in field order, objects built here in byte order.
//
// Writing a row (organisation commands the same way, with their own texts):
//
//   rest_command({"server_get_channel_posts",
//                 {{"channelId", ArgType::text}, {"offset", ArgType::u32}},
//                 RestRow{.method = "GET",
//                         .path = "channels/{channelId}/posts",
//                         .query = {fixed("limit", 20), from_arg("offset", "offset")},
//                         .style = RequestStyle::unchecked,
//                         .result = ResultForm::data_list,
//                         .record = record_list_codec<ChannelPost>(),
//                         .texts = {.no_client = kNotConnectedToServer, .send_prefix = "Get posts: ",
//                                   .parse_prefix = "Parse posts: "}}});
//
// Query and body values come from `Field`s: `from_arg(name, argKey)` (an absent optional
// argument gives null in a body and an empty value in a query), `omit_if_absent(name, argKey)`
// (key left out), `from_arg_or(name, argKey, fallback)` (fallback when absent) and
// `fixed(name, value)`. Argument kinds become JSON as read: text, booleans, numbers, lists,
// and `ArgType::json` passed on unchanged; in a query, texts as they are, booleans as
// "true"/"false", numbers in decimal. A body is none, an object of fields (no fields: "{}"),
// or one argument's JSON value passed on unchanged (`BodyKind::argument`, `body_arg`).
// Organisation rows answer "Not connected" without a client and leave the send and parse
// prefixes empty, so that the HTTP client's text is answered alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/command_table.h"
#include "common/strict_json.h"
#include "server/records/records.h"
#include "server/transport/server_client.h"

namespace tarnik::social {

namespace asio = boost::asio;

enum class RequestStyle { status_check, body_check, status_and_body_check, unchecked };
enum class ResultForm { typed_result, data_member, data_record, data_list, whole_reply, no_result };

enum class WhenAbsent {
    null,      // the key is sent with null (a query value: empty)
    omit,      // the key is left out
    fallback,  // the key is sent with Field::value
};

struct Field {
    std::string_view name;  // query name or body key, as sent
    std::string_view arg;   // argument key it is taken from; empty: always Field::value
    WhenAbsent absent = WhenAbsent::null;
    Json value;             // the fixed value, or the fallback for an absent argument
};

inline Field from_arg(std::string_view name, std::string_view arg) { return Field{name, arg, WhenAbsent::null, {}}; }
inline Field omit_if_absent(std::string_view name, std::string_view arg) {
    return Field{name, arg, WhenAbsent::omit, {}};
}
inline Field from_arg_or(std::string_view name, std::string_view arg, Json fallback) {
    return Field{name, arg, WhenAbsent::fallback, std::move(fallback)};
}
inline Field fixed(std::string_view name, Json value) { return Field{name, {}, WhenAbsent::fallback, std::move(value)}; }

enum class BodyKind { none, object, argument, file_upload };

// BodyKind::file_upload: a multipart form with one file part, sent from the argument's bytes
// where they are (no joined copy). Before anything is sent, after the token: a media type that
// does not parse fails with kInvalidMediaType, more than `max_bytes` with `too_large`.
struct FileUpload {
    std::string_view part_name;       // the form field, e.g. "file"
    std::string_view file_name_arg;   // text argument
    std::string_view media_type_arg;  // text argument
    std::string_view data_arg;        // ArgType::bytes argument
    std::size_t max_bytes = 0;
    std::string_view too_large;
};

// A text argument that becomes a name on the wire (a socket frame type, say) takes only the
// listed values; anything else fails like a mistyped argument (kInvalidArgs).
struct ArgChoice {
    std::string_view arg;
    std::vector<std::string_view> allowed;
};

// How a typed result or a "data" record is read and written: the strict reader's descriptor
// and the record type's writer, for one record or for a list.
struct RecordCodec {
    const strict::RecordDesc& (*descriptor)() = nullptr;
    OrderedJson (*write)(const strict::Json& normal) = nullptr;  // normal form -> written form
    bool list = false;
};

template <class R>
RecordCodec record_codec() {
    return RecordCodec{&R::descriptor, [](const strict::Json& n) { return OrderedJson(R::from_normal(n).to_json()); },
                       false};
}

template <class R>
RecordCodec record_list_codec() {
    return RecordCodec{&R::descriptor,
                       [](const strict::Json& list) {
                           OrderedJson out = OrderedJson::array();
                           for (const auto& n : list) out.push_back(R::from_normal(n).to_json());
                           return out;
                       },
                       true};
}

// Each text is used as a prefix; the status, body or error text follows it directly.
struct Texts {
    std::string_view no_client;
    std::string_view error_prefix;
    std::string_view send_prefix;
    std::string_view parse_prefix;
    std::string_view data_parse_prefix;  // data_record only
};

// The answer of a command that needs the server while no session is up.
inline constexpr std::string_view kNoServerConnection = "Нет подключения к серверу";

// The texts of a command that answers kNotConnectedToServer when no client is set up.
inline Texts texts(std::string_view error, std::string_view send, std::string_view parse = {},
                   std::string_view data_parse = {}) {
    return Texts{kNotConnectedToServer, error, send, parse, data_parse};
}

struct RestRow {
    std::string_view method;  // GET, POST, PUT, PATCH, DELETE
    std::string_view path;    // below "/api/v1/", e.g. "users/{pkOrCustomId}"
    std::vector<Field> query;
    BodyKind body = BodyKind::none;
    std::vector<Field> body_fields;  // BodyKind::object
    std::string_view body_arg;       // BodyKind::argument
    FileUpload upload{};             // BodyKind::file_upload
    std::vector<ArgChoice> choices;  // checked with the arguments, before anything else
    RequestStyle style = RequestStyle::status_check;
    ResultForm result = ResultForm::no_result;
    RecordCodec record{};  // typed_result, data_record, data_list
    Texts texts{};
};

struct RestCommand {
    std::string_view name;
    std::vector<ArgSpec> args;
    RestRow row;
    // Runs after a successful answer, before it is returned; for local follow-ups only.
    std::function<void(const CommandContext&, const OrderedJson& answer)> after;
};

// The command-table row of a REST command.
Command rest_command(RestCommand command);

// Fixed texts that reach the interface (the HTTP client's own are in server/transport/server_client.h).
inline constexpr std::string_view kInvalidPathValue = "Invalid value for path segment `{}`";
inline constexpr std::string_view kInvalidMediaType = "builder error: invalid media type for the file part";
inline constexpr std::string_view kNotAllowedValue = "the value is not one of: {}";

// The parts below the table, for commands that run requests of their own (the store).

struct PreparedRequest {
    std::string method;
    std::string target;  // "/api/v1/..." with path and query encoded
    std::optional<Json> body;
    // BodyKind::file_upload; `data` points into the command's arguments, which outlive the call.
    struct Upload {
        std::string file_name, media_type;
        std::span<const std::uint8_t> data;
    };
    std::optional<Upload> upload;
};

// The failure of an argument outside its ArgChoice, in the dispatcher's invalid-argument form;
// none when every choice holds.
std::optional<std::string> check_choices(std::string_view command, const std::vector<ArgChoice>& choices,
                                         const CommandArgs& args);

// Step 1 (path checks) and step 4 with the body: the request a row makes from its arguments.
Result<PreparedRequest> prepare_request(const RestRow& row, const std::vector<ArgSpec>& specs,
                                        const CommandArgs& args);

// Steps 3 and 5 to 8 on a client already taken.
asio::awaitable<Result<OrderedJson>> exchange(std::shared_ptr<ServerClient> client, PreparedRequest request,
                                              const RestRow& row);

// The same, stopping before the records are written: for the record forms the strict reader's
// normal form (R::from_normal takes it), for the others the answer as a value.
asio::awaitable<Result<Json>> exchange_normal(std::shared_ptr<ServerClient> client, PreparedRequest request,
                                              const RestRow& row);

// Steps 7 and 8 on an outcome of ServerClient, whose send failures name their URL.
Result<OrderedJson> reply_result(const HttpResult& outcome, const RestRow& row);
Result<Json> reply_normal(const HttpResult& outcome, const RestRow& row);

// The whole routine for one row.
asio::awaitable<CommandResult> run_rest_command(std::shared_ptr<const RestCommand> command, CommandContext ctx);

// Step 2: the shared client, or null.
std::shared_ptr<ServerClient> take_server_client(AppState& state);

// application/x-www-form-urlencoded text of one name or value ("a b&c" -> "a+b%26c").
std::string form_encode(std::string_view value);

// Caps a failure text taken from elsewhere (forwarding calls) to its first part plus a body
// of kMaxReplyBodyInError bytes (the reply body's cap of every server failure text).
std::string cap_error_text(std::string text);

}  // namespace tarnik::social
