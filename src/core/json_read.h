#pragma once
// Typed reads of JSON values with the reader's messages that the interface receives as the
// reason of an invalid-argument rejection ("invalid type: string \"5\", expected i64").
#include <cstdint>
#include <string>
#include <vector>

#include "core/ipc.h"
#include "common/result.h"

namespace tarnik::json_read {

// How a value appears in a message: `string "abc"`, `integer `5``, `map`, `null`.
std::string describe(const Json& value);
std::string invalid_type(const Json& value, const std::string& expected);

Result<std::string> text(const Json& value);
Result<bool> boolean(const Json& value);
Result<std::int64_t> i64(const Json& value);
Result<std::uint32_t> u32(const Json& value);
Result<std::uint8_t> u8(const Json& value);
Result<std::vector<std::string>> text_list(const Json& value);
Result<std::vector<std::int64_t>> i64_list(const Json& value);
Result<std::vector<std::uint8_t>> byte_list(const Json& value);

}  // namespace tarnik::json_read
