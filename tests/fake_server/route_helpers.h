#pragma once
// What the fake server's route tables share.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_server.h"

namespace tarnik::fake {

// {"error": text} with the status.
Reply error_reply(int status, const std::string& text);
// `bytes` random bytes as lower-case hex.
std::string random_hex(std::size_t bytes);
// True for the Base58 text of a 32-byte key.
bool is_public_key(const std::string& text);
// The member `name` of a JSON object when it is a string.
std::optional<std::string> string_member(const nlohmann::json& body, const char* name);
// {"data": data} with the status; {"ok": true} with 200.
Reply data_reply(int status, nlohmann::json data);
Reply ok_reply();
// The '/'-separated segments of a path, each percent-decoded.
std::vector<std::string> split_segments(const std::string& path);

}  // namespace tarnik::fake
