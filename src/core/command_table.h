#pragma once
// The one table of IPC commands: name, kind (synchronous on the main loop or asynchronous on
// the worker pool) and typed argument keys, with the command's body. A feature adds its
// commands in its own register_*_commands(CommandTable&) function, called from
// register_all_commands() in app/commands.cpp.
//
//   table.add(Command::sync("get_chats", {}, get_chats));
//   table.add(Command::sync("get_messages",
//                           {{"chatId", ArgType::i64}, {"before", ArgType::optional_i64}},
//                           get_messages));
//   table.add(Command::coroutine("server_status", {}, server_status));   // awaitable body
//   table.add(Command::blocking("open_chat_window", {{"chatId", ArgType::i64}}, open_chat_window));
//
// Bodies read their arguments with ctx.args.i64("chatId") etc.: by then every declared key
// has been read and checked, so the accessors cannot fail.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/app.h"
#include "core/ipc.h"
#include "common/result.h"

namespace tarnik {

// Argument value types. An optional argument is absent when its key is missing or null.
enum class ArgType {
    text,           // std::string
    optional_text,  // std::optional<std::string>
    i64,            // std::int64_t
    optional_i64,   // std::optional<std::int64_t>
    u32,            // std::uint32_t
    boolean,        // bool
    text_list,      // std::vector<std::string>
    i64_list,       // std::vector<std::int64_t>
    bytes,          // std::vector<std::uint8_t>: a JSON array of numbers 0..255
    json,           // any JSON value, null included (the key must be present)
    record,         // JsonRecord: any JSON value, whose repeated keys the body judges itself
};

// A JSON value read as it was sent, with the keys that the page's text held twice inside it
// (JSON pointers relative to the value). The body reads the record and decides which
// repeated keys matter; an `ArgType::json` value refuses every repeated key before the body.
struct JsonRecord {
    Json value;
    std::vector<std::string> repeated_keys;
};

struct ArgSpec {
    std::string_view key;  // camelCase key of the argument object
    ArgType type;
};

class CommandArgs {
public:
    using Value = std::variant<std::string, std::optional<std::string>, std::int64_t, std::optional<std::int64_t>,
                               std::uint32_t, bool, std::vector<std::string>, std::vector<std::int64_t>,
                               std::vector<std::uint8_t>, Json, JsonRecord>;

    const std::string& text(std::string_view key) const { return get<std::string>(key); }
    const std::optional<std::string>& optional_text(std::string_view key) const {
        return get<std::optional<std::string>>(key);
    }
    std::int64_t i64(std::string_view key) const { return get<std::int64_t>(key); }
    std::optional<std::int64_t> optional_i64(std::string_view key) const {
        return get<std::optional<std::int64_t>>(key);
    }
    std::uint32_t u32(std::string_view key) const { return get<std::uint32_t>(key); }
    bool boolean(std::string_view key) const { return get<bool>(key); }
    const std::vector<std::string>& text_list(std::string_view key) const {
        return get<std::vector<std::string>>(key);
    }
    const std::vector<std::int64_t>& i64_list(std::string_view key) const {
        return get<std::vector<std::int64_t>>(key);
    }
    const std::vector<std::uint8_t>& bytes(std::string_view key) const { return get<std::vector<std::uint8_t>>(key); }
    const Json& json(std::string_view key) const { return get<Json>(key); }
    const JsonRecord& record(std::string_view key) const { return get<JsonRecord>(key); }

    void put(std::string_view key, Value value) { values_.emplace_back(std::string(key), std::move(value)); }

private:
    const Value& find(std::string_view key) const;
    template <class T>
    const T& get(std::string_view key) const {
        const Value& v = find(key);
        if (auto p = std::get_if<T>(&v)) return *p;
        wrong_type(key);
    }
    [[noreturn]] static void wrong_type(std::string_view key);

    std::vector<std::pair<std::string, Value>> values_;
};

// What a body gets: the application handle, the shared state and its arguments. Copyable,
// so coroutine bodies take it by value and keep it alive across awaits.
struct CommandContext {
    App* app;
    AppState* state;
    std::shared_ptr<const CommandArgs> arguments;
    IpcCaller caller;

    App& application() const { return *app; }
    AppState& shared() const { return *state; }
    const CommandArgs& args() const { return *arguments; }
};

// A value (written as JSON; commands without one answer OrderedJson() = null) or the error
// text that rejects the caller's promise.
using CommandResult = Result<OrderedJson>;
using PlainBody = std::function<CommandResult(const CommandContext&)>;
using CoroutineBody = std::function<boost::asio::awaitable<CommandResult>(CommandContext)>;

enum class CommandKind { sync, async };

struct Command {
    std::string_view name;
    CommandKind kind;
    std::vector<ArgSpec> args;
    // Exactly one is set; a coroutine body is always asynchronous.
    PlainBody plain;
    CoroutineBody coroutine_body;

    // Runs on the main loop; the main loop waits for it.
    static Command sync(std::string_view name, std::vector<ArgSpec> args, PlainBody body) {
        return Command{name, CommandKind::sync, std::move(args), std::move(body), {}};
    }
    // Asynchronous, as a plain job that holds one worker thread until it returns (local work
    // that should not hold up the main loop).
    static Command blocking(std::string_view name, std::vector<ArgSpec> args, PlainBody body) {
        return Command{name, CommandKind::async, std::move(args), std::move(body), {}};
    }
    // Asynchronous, as a coroutine on the worker pool (network calls, sleeps).
    static Command coroutine(std::string_view name, std::vector<ArgSpec> args, CoroutineBody body) {
        return Command{name, CommandKind::async, std::move(args), {}, std::move(body)};
    }
};

class CommandTable {
public:
    // A name registered twice, or a row without a body, is a failed expectation.
    void add(Command command);
    // Whole name, byte for byte.
    const Command* find(std::string_view name) const;
    std::vector<std::string_view> names() const;

private:
    std::map<std::string, Command, std::less<>> commands_;
};

// Reads the declared arguments in order. The error is the full rejection text
// ("invalid args `{}` for command `{}`: {}"). A key that the argument object holds twice is
// refused before any argument is read, whether the command declares it or not, with the
// reason kRepeatedKey; so is a key repeated inside a JSON-valued argument.
Result<CommandArgs> read_command_args(const Command& command, const IpcRequest& request);

inline constexpr const char* kCommandNotFound = "Command {} not found";
inline constexpr const char* kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr const char* kMissingKey = "command {} missing required key {}";
// The reason for a key that the argument object (or a free-form value in it) holds twice.
inline constexpr const char* kRepeatedKey = "duplicate field `{}`";
inline constexpr const char* kBytesPayload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";

// Replaces each "{}" of `pattern` in turn.
std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace tarnik
