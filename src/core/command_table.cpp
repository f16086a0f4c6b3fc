/*
 * Keeps the commands by name and turns an IPC request into typed argument values for one of them.
 * read_command_args first refuses repeated top-level keys, then takes the declared arguments in
 * order: it looks up the JSON value, has read_value convert it to the variant alternative of its
 * ArgType and stores it under its key. The first failure ends the reading with a kInvalidArgs
 * text. Registration mistakes and accessors of the wrong type stop the process instead.
 */
#include "core/command_table.h"

#include "core/ipc_json.h"
#include "core/json_read.h"
#include "common/fatal.h"

namespace tarnik {

// Inserted values are not scanned again, so a key that itself contains "{}" cannot take the place
// of a later value. Once the values run out, a remaining "{}" is copied as it stands; surplus
// values are ignored.
std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern.compare(i, 2, "{}") == 0 && next != values.end()) {
            out += *next++;
            i += 2;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

const CommandArgs::Value& CommandArgs::find(std::string_view key) const {
    for (const auto& [k, v] : values_) {
        if (k == key) return v;
    }
    wrong_type(key);
}

void CommandArgs::wrong_type(std::string_view key) {
    fatal_stop("command argument `" + std::string(key) + "` is not declared with this type");
}

void CommandTable::add(Command command) {
    if (!command.plain && !command.coroutine_body) fatal_stop("command without a body: " + std::string(command.name));
    std::string key(command.name);
    auto [it, inserted] = commands_.emplace(key, std::move(command));
    if (!inserted) fatal_stop("command registered twice: " + key);
    // The name is a view of the caller's text; pointing it at the map's own key makes it last as
    // long as the entry, since map nodes do not move.
    it->second.name = it->first;
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandTable::names() const {
    std::vector<std::string_view> out;
    for (const auto& [name, _] : commands_) out.push_back(name);
    return out;
}

namespace {

// Duplicate keys below one argument, relative to it.
std::vector<std::string> duplicates_below(const std::vector<std::string>& all, std::string_view key) {
    const std::string prefix = json_pointer_child("", key);
    std::vector<std::string> out;
    for (const auto& d : all) {
        // The slash check keeps out neighbours that merely start alike: for prefix "/a", "/a/b"
        // yields "/b", while "/ab/c" and "/a" itself are skipped.
        if (d.size() > prefix.size() && d.compare(0, prefix.size(), prefix) == 0 && d[prefix.size()] == '/') {
            out.push_back(d.substr(prefix.size()));
        }
    }
    return out;
}

template <class T>
Result<CommandArgs::Value> wrap(Result<T> r) {
    TARNIK_TRY(r);
    return CommandArgs::Value(std::move(*r));
}

Result<CommandArgs::Value> read_value(ArgType type, const Json& value, const std::vector<std::string>& duplicates) {
    switch (type) {
        case ArgType::text:
            return wrap(json_read::text(value));
        case ArgType::optional_text: {
            // Null must be stored as an empty optional of this exact type, because the accessor
            // asks the variant for that alternative and any other one is a fatal stop.
            if (value.is_null()) return CommandArgs::Value(std::optional<std::string>());
            TARNIK_TRY_ASSIGN(auto v, json_read::text(value));
            return CommandArgs::Value(std::optional<std::string>(std::move(v)));
        }
        case ArgType::i64:
            return wrap(json_read::i64(value));
        case ArgType::optional_i64: {
            if (value.is_null()) return CommandArgs::Value(std::optional<std::int64_t>());
            TARNIK_TRY_ASSIGN(auto v, json_read::i64(value));
            return CommandArgs::Value(std::optional<std::int64_t>(v));
        }
        case ArgType::u32:
            return wrap(json_read::u32(value));
        case ArgType::boolean:
            return wrap(json_read::boolean(value));
        case ArgType::text_list:
            return wrap(json_read::text_list(value));
        case ArgType::i64_list:
            return wrap(json_read::i64_list(value));
        case ArgType::bytes:
            return wrap(json_read::byte_list(value));
        case ArgType::json:
            return CommandArgs::Value(value);
        case ArgType::record:
            return CommandArgs::Value(JsonRecord{value, duplicates});
    }
    return fail("unknown argument type");
}

bool optional_type(ArgType type) {
    return type == ArgType::optional_text || type == ArgType::optional_i64;
}

// The last key of a JSON pointer, unescaped ("/a/b~1c" -> "b/c"), and whether it is the only one.
std::pair<std::string, bool> last_key(std::string_view pointer) {
    const auto slash = pointer.rfind('/');
    std::string key;
    for (std::size_t i = slash + 1; i < pointer.size(); ++i) {
        if (pointer[i] == '~' && i + 1 < pointer.size()) {
            // Each escape is decoded in a single pass, so "~01" becomes "~1" and not "/".
            key += pointer[++i] == '1' ? '/' : '~';
        } else {
            key += pointer[i];
        }
    }
    return {std::move(key), slash == 0};
}

}  // namespace

Result<CommandArgs> read_command_args(const Command& command, const IpcRequest& request) {
    // A key given twice leaves open which value the page meant (the parsed object keeps the
    // last): refused for every command, declared key or not, before anything is read.
    for (const auto& pointer : request.duplicate_keys) {
        auto [key, top] = last_key(pointer);
        // Only a repeat directly in the argument object ends the call here; a deeper one, such as
        // "/a/b", is left to the argument that holds it.
        if (top) return fail(format_text(kInvalidArgs, {key, command.name, format_text(kRepeatedKey, {key})}));
    }
    CommandArgs out;
    for (const auto& spec : command.args) {
        auto reject = [&](const std::string& reason) {
            return fail(format_text(kInvalidArgs, {spec.key, command.name, reason}));
        };
        // This stands inside the loop, so a command that declares no arguments accepts a bytes
        // payload.
        if (request.bytes_payload) return reject(format_text(kBytesPayload, {command.name, spec.key}));
        const auto below = duplicates_below(request.duplicate_keys, spec.key);
        // A free-form value is refused for a key repeated anywhere inside it; a record's body
        // judges its own keys (the settings skip a repeated key that names no field).
        if (spec.type == ArgType::json && !below.empty()) {
            return reject(format_text(kRepeatedKey, {last_key(below.front()).first}));
        }
        const Json* value = nullptr;
        // Arguments that are not an object count as having no keys: required ones are rejected
        // below, optional ones come out empty.
        if (request.args.is_object()) {
            auto it = request.args.find(spec.key);
            if (it != request.args.end()) value = &*it;
        }
        if (!value) {
            if (!optional_type(spec.type)) return reject(format_text(kMissingKey, {command.name, spec.key}));
            // Static because `value` still points to it after this block ends.
            static const Json null_value;
            value = &null_value;
        }
        auto read = read_value(spec.type, *value, below);
        if (!read) return reject(read.error());
        out.put(spec.key, std::move(*read));
    }
    return out;
}

}  // namespace tarnik
