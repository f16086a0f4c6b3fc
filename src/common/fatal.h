#pragma once
#include <string_view>

namespace tarnik {

// A failed expectation: writes the message to standard error and ends the process at once,
// without unwinding, so no caller ever sees a half-done state or a poisoned lock.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace tarnik
