#pragma once
#include <cstdint>

namespace tarnik {

// The current time in Unix seconds (UTC).
std::int64_t unix_now();

}  // namespace tarnik
