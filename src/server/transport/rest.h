#pragma once
// Conventions shared by every REST call: reason phrases, path and query encoding, bodies and
// the lossy reading of reply bodies.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnik {

// The standard reason phrase of an HTTP status, or empty when the code has none.
std::string_view reason_phrase(int status);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(int status);

// Encodes a value as exactly one path segment: everything but ASCII letters, digits and
// "-._~" becomes %XX, and a segment of only dots ("." or "..") has its dots encoded too, so
// the value can neither add or remove segments nor start a query.
std::string percent_encode_segment(std::string_view value);

// Encodes a value for use as one query value (same unreserved set).
std::string percent_encode_query_value(std::string_view value);

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Compact JSON text of a body built at run time; object keys come out in byte order.
// Text that is not valid UTF-8 is written with U+FFFD rather than failing.
std::string json_body_text(const nlohmann::json& body);

}  // namespace tarnik
