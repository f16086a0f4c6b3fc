#pragma once
// What a window shell (the desktop shell or the headless browser bridge) needs of the back
// end, and what the back end needs of a shell, for commands and events.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tarnik {

// Objects assembled at run time (arguments, event payloads): keys in byte order.
using Json = nlohmann::json;
// Command results: records keep their field order. A `Json` value converts to it with its
// keys still in byte order.
using OrderedJson = nlohmann::ordered_json;

// The largest file one command takes as bytes (a shared file's upload): 100 × 1024 × 1024.
// The shells size the transport of a call's bytes from it.
inline constexpr std::size_t kMaxUploadBytes = 104'857'600;

// A command's value as JSON text, written once by the dispatcher: records keep their field
// order, objects assembled at run time their byte order. A shell puts the text into its reply
// as it stands (it is always valid JSON; "null" for commands without a value).
struct JsonText {
    std::string text;
};

// Receives the one answer to an invocation: the value's JSON text, or the error text that
// rejects the caller's promise (sent to the page as a JSON string). May be called on any
// thread; a shell delivers it on its own loop.
using ReplyFn = std::function<void(Result<JsonText>)>;

// Who called. The shell fills it from what it knows of the calling page; the dispatcher
// refuses every call whose page is not one of our own built-in assets.
struct IpcCaller {
    std::string window;         // label of the calling window ("main", "chat-12"), may be empty
    std::string origin;         // the page's origin as the shell saw it, for logs and checks
    bool builtin_page = false;  // set by the shell only for pages served from the built-in assets
};

// One invocation as the shell hands it over.
struct IpcRequest {
    std::string command;
    // The argument object of the page's call (null or anything else when the page sent none).
    Json args;
    // True when the page sent raw bytes instead of a JSON argument object.
    bool bytes_payload = false;
    // JSON pointers, relative to `args`, of object keys that appeared more than once in the
    // text the shell parsed (the parsed value keeps only the last). Fill it with
    // parse_json_noting_duplicates() from core/ipc_json.h; empty when the shell cannot tell.
    std::vector<std::string> duplicate_keys;
    IpcCaller caller;
};

// The command dispatcher as a shell sees it.
class IpcHandler {
public:
    virtual ~IpcHandler() = default;
    // Always answers through `reply` exactly once (unless the process stops), including for
    // unknown names ("Command {} not found") and refused callers.
    virtual void invoke(IpcRequest request, ReplyFn reply) = 0;
};

// Events from the back end to the pages.
class EventSink {
public:
    virtual ~EventSink() = default;
    // To every window.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    // To the window with this label only.
    virtual void emit_to(const std::string& window, const std::string& event, const Json& payload) = 0;
};

}  // namespace tarnik
