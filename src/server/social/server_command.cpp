/*
 * Turns a command's table row and its arguments into one HTTP request, and the reply into the
 * command's answer. run_rest_command drives a call: check_choices and prepare_request work on the
 * arguments alone, then the shared client is taken and exchange sends the request and reads the
 * reply. All judging of a reply sits in reply_normal, which yields the strict reader's normal form
 * or a plain value; reply_result and exchange then write records from it. Failures travel as
 * finished texts built from the row's prefixes, and the first one ends the call. The row has to
 * outlive the awaits, because the coroutines hold it by reference.
 */
#include "server/social/server_command.h"

#include <variant>

#include "common/utf8.h"
#include "server/transport/multipart.h"
#include "server/transport/rest.h"

namespace tarnik::social {
namespace {

// The pointer points into `specs` and is good only as long as that vector. Null means the row does
// not list the key.
const ArgSpec* find_spec(const std::vector<ArgSpec>& specs, std::string_view key) {
    for (const auto& s : specs) {
        if (s.key == key) return &s;
    }
    return nullptr;
}

// The argument as JSON; none when an optional argument is absent.
std::optional<Json> arg_json(const std::vector<ArgSpec>& specs, const CommandArgs& args, std::string_view key) {
    const ArgSpec* spec = find_spec(specs, key);
    // An unlisted key looks the same to callers as an absent optional argument.
    if (!spec) return std::nullopt;
    switch (spec->type) {
        case ArgType::text: return Json(args.text(key));
        case ArgType::optional_text: {
            const auto& v = args.optional_text(key);
            if (!v) return std::nullopt;
            return Json(*v);
        }
        case ArgType::i64: return Json(args.i64(key));
        case ArgType::optional_i64: {
            auto v = args.optional_i64(key);
            if (!v) return std::nullopt;
            return Json(*v);
        }
        case ArgType::u32: return Json(args.u32(key));
        case ArgType::boolean: return Json(args.boolean(key));
        case ArgType::text_list: return Json(args.text_list(key));
        case ArgType::i64_list: return Json(args.i64_list(key));
        case ArgType::bytes: return Json(args.bytes(key));
        case ArgType::json: return args.json(key);
        case ArgType::record: return std::nullopt;  // not a request value
    }
    return std::nullopt;
}

// The value a field sends; none: leave the key out.
std::optional<Json> field_value(const Field& f, const std::vector<ArgSpec>& specs, const CommandArgs& args) {
    // A given argument wins, even when it is an empty text or list. With from_arg_or("limit",
    // "limit", 20), an argument of 5 sends 5 and an absent one sends 20; fixed("limit", 20) names
    // no argument and sends 20 on every call.
    if (!f.arg.empty()) {
        if (auto v = arg_json(specs, args, f.arg)) return v;
    }
    if (f.arg.empty()) return f.value;
    switch (f.absent) {
        case WhenAbsent::null: return Json();
        case WhenAbsent::omit: return std::nullopt;
        case WhenAbsent::fallback: return f.value;
    }
    return std::nullopt;
}

// Strings need their own case because dump would put quotes around them. Null becomes empty text,
// which gives "name=" in a query and a refusal in a path.
std::string query_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    return v.dump();
}

std::string join(std::string_view a, std::string_view b) {
    std::string s(a);
    s.append(b);
    return s;
}

// Called for a status outside 200 to 299. If reading the body failed, its place stays empty
// instead of showing a partial text. `unchecked` rows do not get here, as reply_normal lets them
// pass.
std::string status_failure(const HttpResponse& r, const RestRow& row) {
    const std::string body = r.body_error ? std::string() : reply_body_for_error(r.body);
    switch (row.style) {
        case RequestStyle::status_check: return join(row.texts.error_prefix, status_text(r.status));
        case RequestStyle::body_check: return join(row.texts.error_prefix, body);
        case RequestStyle::status_and_body_check:
            return join(row.texts.error_prefix, status_text(r.status) + ": " + body);
        case RequestStyle::unchecked: break;
    }
    return {};
}

// The detail goes to the log; the caller gets just the prefix and the fixed decode text.
std::string decode_failure(const RestRow& row, const std::string& detail) {
    log_undecodable_reply(detail);
    return join(row.texts.parse_prefix, kDecodeError);
}

}  // namespace

std::string form_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // The bytes are taken as unsigned, since a negative char would make c >> 4 a wrong index into
    // kHex. Work is per byte, so "é" (C3 A9) becomes "%C3%A9", and a literal "+" becomes "%2B" to
    // stay distinct from a space.
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string cap_error_text(std::string text) {
    // Every composed failure text is a short fixed part followed by what the server sent; a
    // cap a little above the body cap leaves the fixed part whole.
    constexpr std::size_t kMax = kMaxReplyBodyInError + 128;
    return utf8_shorten(std::move(text), kMax, "\xE2\x80\xA6");
}

// The returned shared_ptr keeps the client alive through a caller's awaits, even if the state is
// given another client meanwhile.
std::shared_ptr<ServerClient> take_server_client(AppState& state) {
    return state.server_client.get();
}

// Needs no client and sends nothing, so a bad path value is reported even while there is no
// connection. A pollId of "a b" in "polls/{pollId}/vote" gives "/api/v1/polls/a%20b/vote".
Result<PreparedRequest> prepare_request(const RestRow& row, const std::vector<ArgSpec>& specs,
                                        const CommandArgs& args) {
    PreparedRequest out;
    out.method = std::string(row.method);
    out.target = "/api/v1/";
    std::string_view path = row.path;
    while (!path.empty()) {
        const auto open = path.find('{');
        if (open == std::string_view::npos) {
            out.target.append(path);
            break;
        }
        // Row paths must close each brace they open. In "polls/{pollId}/vote" open is 6 and close
        // is 13, so the key is the 6 characters from 7, and the next round starts at "/vote".
        const auto close = path.find('}', open);
        out.target.append(path.substr(0, open));
        const std::string_view key = path.substr(open + 1, close - open - 1);
        auto value = arg_json(specs, args, key);
        // An absent or unlisted argument becomes null, then empty text, and is refused below.
        // Numbers are written in decimal.
        const std::string text = value && value->is_string() ? value->get<std::string>() : query_text(value.value_or(Json()));
        // An empty segment would address the collection itself and dot segments are collapsed
        // by URL handling on the way, either way reaching another route than the one named.
        if (text.empty() || text == "." || text == "..") {
            return fail(fill_text(kInvalidPathValue, {key}));
        }
        // Encoding comes after the test, which looks at the raw text. A "/" inside the value is
        // encoded too and cannot start a new segment.
        out.target += percent_encode_segment(text);
        path.remove_prefix(close + 1);
    }
    // The separator changes only once a pair is written, so an omitted first field still leaves
    // "?" for the next: limit 20 and offset 40 give "?limit=20&offset=40".
    char sep = '?';
    for (const auto& f : row.query) {
        auto v = field_value(f, specs, args);
        if (!v) continue;
        out.target.push_back(sep);
        sep = '&';
        out.target += form_encode(f.name) + "=" + form_encode(query_text(*v));
    }
    switch (row.body) {
        case BodyKind::none: break;
        case BodyKind::object: {
            // Starting from an object makes a row without fields send "{}" and not null. If two
            // fields share a name, the later one wins.
            Json body = Json::object();
            for (const auto& f : row.body_fields) {
                if (auto v = field_value(f, specs, args)) body[std::string(f.name)] = std::move(*v);
            }
            out.body = std::move(body);
            break;
        }
        // An absent argument sends a JSON null body, whereas BodyKind::none leaves the body unset.
        case BodyKind::argument: out.body = arg_json(specs, args, row.body_arg).value_or(Json()); break;
        case BodyKind::file_upload: {
            // Taken by reference because the upload keeps a span into these bytes; a local copy
            // would be gone before the send. The size and media type are tested later, in
            // exchange_normal.
            const auto& data = args.bytes(row.upload.data_arg);
            out.upload = PreparedRequest::Upload{args.text(row.upload.file_name_arg),
                                                 args.text(row.upload.media_type_arg), {data.data(), data.size()}};
            break;
        }
    }
    return out;
}

std::optional<std::string> check_choices(std::string_view command, const std::vector<ArgChoice>& choices,
                                         const CommandArgs& args) {
    // The first choice that fails gives the answer. The inner loop runs on after a match to keep
    // building the list; with "a" and "b" allowed, "c" is refused with "a, b" in the text. An
    // empty allowed list refuses every value.
    for (const auto& choice : choices) {
        const std::string& value = args.text(choice.arg);
        bool ok = false;
        std::string list;
        for (auto allowed : choice.allowed) {
            ok = ok || value == allowed;
            if (!list.empty()) list += ", ";
            list += allowed;
        }
        if (!ok) {
            return format_text(kInvalidArgs, {choice.arg, command, fill_text(kNotAllowedValue, {list})});
        }
    }
    return std::nullopt;
}

Result<Json> reply_normal(const HttpResult& outcome, const RestRow& row) {
    if (!outcome) return fail(join(row.texts.send_prefix, to_error_text(outcome.error())));
    const HttpResponse& r = *outcome;
    // An `unchecked` row goes on to parse whatever came back, so an error reply in JSON is treated
    // like any other answer.
    if ((r.status < 200 || r.status > 299) && row.style != RequestStyle::unchecked) {
        return fail(status_failure(r, row));
    }
    // Must stay ahead of the body_error test: a command that ignores the body should not fail
    // because the body could not be read.
    if (row.result == ResultForm::no_result) return Json();
    if (r.body_error) return fail(join(row.texts.parse_prefix, kBodyError));

    // The record reader takes the raw body here, with the codec's `list` flag choosing between one
    // record and a list. The remaining forms parse the body as a plain value first.
    if (row.result == ResultForm::typed_result) {
        const auto& desc = row.record.descriptor();
        auto normal = row.record.list ? strict::read_record_list(r.body, desc) : strict::read_record(r.body, desc);
        if (!normal) return fail(decode_failure(row, normal.error()));
        return std::move(*normal);
    }

    auto value = strict::parse_value(r.body);
    if (!value) return fail(decode_failure(row, value.error()));
    if (row.result == ResultForm::whole_reply) return std::move(*value);

    Json data;  // null when the reply is not an object or has no "data"
    if (value->is_object()) {
        if (auto it = value->find("data"); it != value->end()) data = std::move(*it);
    }
    switch (row.result) {
        // Missing data is passed on as null, and a refusal by the reader becomes an error with its
        // description. data_list turns the same refusal into an empty list.
        case ResultForm::data_record: {
            auto normal = strict::read_record_value(data, row.record.descriptor());
            if (!normal) return fail(join(row.texts.data_parse_prefix, normal.error()));
            return std::move(*normal);
        }
        case ResultForm::data_list: {
            auto normal = strict::read_record_list_value(data, row.record.descriptor());
            if (!normal) return Json::array();
            return std::move(*normal);
        }
        // Only data_member reaches this; the other forms have returned above.
        default: return data;
    }
}

Result<OrderedJson> reply_result(const HttpResult& outcome, const RestRow& row) {
    TARNIK_TRY_ASSIGN(auto normal, reply_normal(outcome, row));
    // The three record forms need row.record filled in, since `write` is a plain function pointer
    // that is null by default. The other forms are converted as they stand.
    switch (row.result) {
        case ResultForm::typed_result:
        case ResultForm::data_record:
        case ResultForm::data_list: return row.record.write(normal);
        default: return OrderedJson(normal);
    }
}

// `row` is a reference used after the awaits, so the caller must keep it alive until the result is
// there. run_rest_command does so through its shared command.
asio::awaitable<Result<Json>> exchange_normal(std::shared_ptr<ServerClient> client, PreparedRequest request,
                                              const RestRow& row) {
    auto token = co_await read_session_token(*client);
    if (!token) co_return fail(std::string(kNotAuthenticated));
    // Upload checks follow the token, so a caller without a session is told that first. A file of
    // exactly max_bytes passes, and a row that leaves the limit at 0 accepts only an empty file.
    if (request.upload) {
        const auto& up = *request.upload;
        if (!is_media_type(up.media_type)) co_return fail(std::string(kInvalidMediaType));
        if (up.data.size() > row.upload.max_bytes) co_return fail(std::string(row.upload.too_large));
        const MultipartFrame frame =
            multipart_file_frame(row.upload.part_name, up.file_name, up.media_type, new_multipart_boundary());
        auto bytes = [](const std::string& s) {
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        };
        // The body holds spans into `frame` and into the command's arguments, sent in the order
        // head, data, tail. `frame` must therefore stay in scope until the await below has
        // finished.
        StreamedBody body{frame.content_type, {bytes(frame.head), up.data, bytes(frame.tail)}};
        auto outcome = co_await client->request_streamed(std::move(request.method), std::move(request.target),
                                                         std::move(body), std::move(*token));
        co_return reply_normal(outcome, row);
    }
    auto outcome = co_await client->request(std::move(request.method), std::move(request.target),
                                            std::move(request.body), std::move(*token));
    co_return reply_normal(outcome, row);
}

// Same split by result form as reply_result, applied once the awaited normal form is in hand.
asio::awaitable<Result<OrderedJson>> exchange(std::shared_ptr<ServerClient> client, PreparedRequest request,
                                              const RestRow& row) {
    auto normal = co_await exchange_normal(std::move(client), std::move(request), row);
    TARNIK_CO_TRY(normal);
    switch (row.result) {
        case ResultForm::typed_result:
        case ResultForm::data_record:
        case ResultForm::data_list: co_return row.record.write(*normal);
        default: co_return OrderedJson(*normal);
    }
}

// Both parameters are taken by value so that they live in the coroutine frame: the shared pointer
// keeps `row` valid, and ctx holds the bytes an upload points to.
asio::awaitable<CommandResult> run_rest_command(std::shared_ptr<const RestCommand> command, CommandContext ctx) {
    const RestRow& row = command->row;
    if (auto refused = check_choices(command->name, row.choices, ctx.args())) co_return fail(std::move(*refused));
    TARNIK_CO_TRY_ASSIGN(auto request, prepare_request(row, command->args, ctx.args()));
    auto client = take_server_client(ctx.shared());
    if (!client) co_return fail(std::string(row.texts.no_client));
    auto answer = co_await exchange(std::move(client), std::move(request), row);
    TARNIK_CO_TRY(answer);
    // The hook is empty for most plain rows, hence the test. It runs only on success and sees the
    // answer before it is moved out, so it must not keep the reference.
    if (command->after) command->after(ctx, *answer);
    co_return std::move(*answer);
}

Command rest_command(RestCommand command) {
    // One constant copy of the row serves all calls of the command; the lambda and each running
    // call share ownership of it.
    auto shared = std::make_shared<const RestCommand>(std::move(command));
    return Command::coroutine(shared->name, shared->args,
                              [shared](CommandContext ctx) { return run_rest_command(shared, std::move(ctx)); });
}

}  // namespace tarnik::social
