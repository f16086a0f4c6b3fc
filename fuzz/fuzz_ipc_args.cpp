// A page's command arguments, as the shells hand them to the dispatcher: a JSON argument
// object (repeated keys noted), raw bytes instead of it, or an object with one argument sent
// as raw bytes. The first input byte picks the form and the command row; the rest is the
// page's text, and for the keyed form the bytes follow the first NUL. Reading must never
// crash; what reads must hold exactly what the page sent, and a refusal must name the key.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.h"
#include "core/ipc_json.h"
#include "core/json_read.h"
#include "core/settings.h"

namespace {

using tarnik::ArgSpec;
using tarnik::ArgType;
using tarnik::Command;
using tarnik::Json;

void check(bool ok) {
    if (!ok) std::abort();
}

tarnik::CommandResult no_body(const tarnik::CommandContext&) { return tarnik::OrderedJson(); }

// Rows shaped like the program's: one per argument type, and a few that mix them the way
// real commands do, so that every reader is reached first as well as after another key.
const std::vector<Command>& rows() {
    static const std::vector<Command> table = [] {
        std::vector<std::pair<const char*, std::vector<ArgSpec>>> specs{
            {"get_chats", {}},
            {"get_messages", {{"chatId", ArgType::i64}, {"before", ArgType::optional_i64}}},
            {"send_message", {{"chatId", ArgType::i64}, {"text", ArgType::text}, {"replyTo", ArgType::optional_text}}},
            {"set_limit", {{"limit", ArgType::u32}, {"enabled", ArgType::boolean}}},
            {"add_members", {{"keys", ArgType::text_list}, {"ids", ArgType::i64_list}}},
            {"upload_avatar", {{"data", ArgType::bytes}}},
            {"org_upload_file", {{"channelId", ArgType::text}, {"name", ArgType::text}, {"data", ArgType::bytes}}},
            {"call_signal", {{"payload", ArgType::json}}},
            {"save_settings", {{"settings", ArgType::record}}},
            {"search", {{"query", ArgType::optional_text}}},
            {"block", {{"ids", ArgType::i64_list}}},
            {"tag", {{"keys", ArgType::text_list}}},
            {"enable", {{"enabled", ArgType::boolean}}},
            {"limit", {{"limit", ArgType::u32}}},
            {"message", {{"text", ArgType::text}}},
            {"page", {{"before", ArgType::optional_i64}}},
        };
        std::vector<Command> out;
        for (auto& [name, args] : specs) out.push_back(Command::sync(name, std::move(args), no_body));
        return out;
    }();
    return table;
}

// The value the page gave for `key`, or null when it gave none.
const Json& given(const tarnik::IpcRequest& request, std::string_view key) {
    static const Json none;
    if (!request.args.is_object()) return none;
    auto it = request.args.find(key);
    return it == request.args.end() ? none : *it;
}

Json settings_text_value(const tarnik::Settings& settings) {
    return Json::parse(tarnik::to_json(settings).dump());
}

// What reads is what was sent.
void check_read(const tarnik::CommandArgs& args, const ArgSpec& spec, const Json& sent) {
    switch (spec.type) {
        case ArgType::text:
            check(sent.is_string() && args.text(spec.key) == sent.get<std::string>());
            break;
        case ArgType::optional_text: {
            const auto& v = args.optional_text(spec.key);
            check(sent.is_null() ? !v : (v && *v == sent.get<std::string>()));
            break;
        }
        case ArgType::i64:
            check(sent.is_number_integer() && Json(args.i64(spec.key)) == sent);
            break;
        case ArgType::optional_i64: {
            const auto v = args.optional_i64(spec.key);
            check(sent.is_null() ? !v : (v && Json(*v) == sent));
            break;
        }
        case ArgType::u32:
            check(sent.is_number_integer() && Json(args.u32(spec.key)) == sent);
            break;
        case ArgType::boolean:
            check(sent.is_boolean() && args.boolean(spec.key) == sent.get<bool>());
            break;
        case ArgType::text_list: {
            const auto& v = args.text_list(spec.key);
            check(sent.is_array() && v.size() == sent.size());
            for (std::size_t i = 0; i < v.size(); ++i) check(sent[i] == v[i]);
            break;
        }
        case ArgType::i64_list: {
            const auto& v = args.i64_list(spec.key);
            check(sent.is_array() && v.size() == sent.size());
            for (std::size_t i = 0; i < v.size(); ++i) check(sent[i] == Json(v[i]));
            break;
        }
        case ArgType::bytes: {
            const auto& v = args.bytes(spec.key);
            if (sent.is_binary()) {
                check(std::vector<std::uint8_t>(sent.get_binary().begin(), sent.get_binary().end()) == v);
            } else {
                check(sent.is_array() && v.size() == sent.size());
                for (std::size_t i = 0; i < v.size(); ++i) check(sent[i] == Json(v[i]));
            }
            break;
        }
        case ArgType::json:
            check(args.json(spec.key) == sent);
            break;
        case ArgType::record: {
            const auto& r = args.record(spec.key);
            check(r.value == sent);
            // A settings record read from it reads back from what it writes.
            if (auto s = tarnik::settings_from_json(r.value, r.repeated_keys)) {
                auto again = tarnik::settings_from_json(settings_text_value(*s));
                check(again && *again == *s);
            }
            break;
        }
    }
}

void read_row(const Command& row, const tarnik::IpcRequest& request) {
    auto read = tarnik::read_command_args(row, request);
    if (!read) {
        check(!row.args.empty());
        check(read.error().rfind("invalid args `", 0) == 0);
        check(read.error().find("` for command `" + std::string(row.name) + "`: ") != std::string::npos);
        return;
    }
    check(!request.bytes_payload || row.args.empty());
    for (const auto& spec : row.args) check_read(*read, spec, given(request, spec.key));
}

// The typed readers alone over any value: they answer or refuse, with the reader's text.
void read_alone(const Json& value) {
    (void)tarnik::json_read::describe(value);
    (void)tarnik::json_read::text(value);
    (void)tarnik::json_read::boolean(value);
    if (auto v = tarnik::json_read::u8(value)) check(Json(*v) == value);
    if (auto v = tarnik::json_read::u32(value)) check(Json(*v) == value);
    if (auto v = tarnik::json_read::i64(value)) check(Json(*v) == value);
    (void)tarnik::json_read::text_list(value);
    (void)tarnik::json_read::i64_list(value);
    (void)tarnik::json_read::byte_list(value);
    if (auto s = tarnik::settings_from_json(value)) {
        auto again = tarnik::settings_from_json(settings_text_value(*s));
        check(again && *again == *s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Command& row = rows()[data[0] % rows().size()];
    const int form = (data[0] / rows().size()) % 3;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    tarnik::IpcRequest request;
    request.command = std::string(row.name);
    if (form == 1) {
        // A bytes call: the arguments are the bytes themselves.
        request.args = Json::binary(Json::binary_t::container_type(text.begin(), text.end()));
        request.bytes_payload = true;
        read_row(row, request);
        return 0;
    }
    std::string_view bytes;
    if (form == 2) {
        auto nul = text.find('\0');
        if (nul == std::string_view::npos) return 0;
        bytes = text.substr(nul + 1);
        text = text.substr(0, nul);
    }
    auto parsed = tarnik::parse_json_noting_duplicates(text);
    if (!parsed) return 0;
    read_alone(parsed->value);
    request.args = std::move(parsed->value);
    request.duplicate_keys = std::move(parsed->duplicate_keys);
    if (form == 2) {
        // The header's object with the one argument its bytes_key names set to the bytes.
        if (!request.args.is_object()) return 0;
        request.args["data"] = Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
    }
    read_row(row, request);
    return 0;
}
