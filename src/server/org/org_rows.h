#pragma once
// Helpers for the workspace's rows of the shared request routine and for its socket frames.
#include <string_view>
#include <vector>

#include "server/social/server_command.h"

namespace tarnik::org {

using social::ArgChoice;
using social::BodyKind;
using social::Field;
using social::fixed;
using social::from_arg;
using social::omit_if_absent;
using social::RequestStyle;
using social::RestCommand;
using social::RestRow;
using social::ResultForm;

struct Body {
    BodyKind kind = BodyKind::none;
    std::vector<Field> fields;  // BodyKind::object
    std::string_view arg;       // BodyKind::argument
};

inline Body no_body() { return {}; }
inline Body object_body(std::vector<Field> fields) { return {BodyKind::object, std::move(fields), {}}; }
inline Body empty_object() { return object_body({}); }
inline Body argument_body(std::string_view arg) { return {BodyKind::argument, {}, arg}; }

// The texts of a workspace REST command: "Not connected" without a client; a reply outside
// 2xx fails with `error` (it ends in ": "), the status and the server's own text; a failed
// exchange or an unreadable reply gives the HTTP client's text alone.
inline social::Texts org_texts(std::string_view error) {
    return social::Texts{.no_client = kNotConnected, .error_prefix = error};
}

// A workspace REST command. A refusal must reach the page as a failure: answered as a
// success, it would let the page show as done what the server turned down.
inline Command org_command(std::string_view name, std::string_view error, std::vector<ArgSpec> args,
                           std::string_view method, std::string_view path, Body body, ResultForm result,
                           std::vector<Field> query = {}) {
    RestRow row{.method = method,
                .path = path,
                .query = std::move(query),
                .body = body.kind,
                .body_fields = std::move(body.fields),
                .body_arg = body.arg,
                .style = RequestStyle::status_and_body_check,
                .result = result,
                .texts = org_texts(error)};
    return social::rest_command(RestCommand{name, std::move(args), std::move(row), {}});
}

// Queues one frame text on the live socket, if there is one. Without a socket, or with its
// queue closed, the frame is dropped: these notices are worth nothing later.
void queue_frame(const ServerClient& client, const Json& frame);

}  // namespace tarnik::org
