#pragma once
// Parsing IPC text for the shells. The ordinary parser keeps the last of two equal keys
// without a word; record readers must refuse such objects, so the duplicates are noted.
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.h"
#include "common/result.h"

namespace tarnik {

struct ParsedJson {
    Json value;
    // JSON pointers (RFC 6901) of every key met a second (or later) time, in text order,
    // e.g. "/args/settings/nickname".
    std::vector<std::string> duplicate_keys;

    // The duplicates below `pointer` ("/args"), rewritten relative to it: what
    // IpcRequest::duplicate_keys wants when the text was a whole request frame.
    std::vector<std::string> duplicates_under(std::string_view pointer) const;
};

// Fails with the parser's message when the text is not JSON.
Result<ParsedJson> parse_json_noting_duplicates(std::string_view text);

// "/settings/x~1y" for ("/settings", "x/y").
std::string json_pointer_child(std::string_view parent, std::string_view key);

}  // namespace tarnik
