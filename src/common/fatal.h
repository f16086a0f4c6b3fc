#pragma once
#include <exception>
#include <string_view>

namespace tarnik {

// A failed expectation: writes the message to standard error and ends the process at once,
// without unwinding, so no caller ever sees a half-done state or a poisoned lock.
[[noreturn]] void fatal_stop(std::string_view message);

// The completion of a background task: an exception that escaped it is a fault, and stops the
// process with its message (`unknown` for one that is no std::exception). Nothing when `ex` is null.
void stop_on_escaped_exception(std::exception_ptr ex, std::string_view unknown);

}  // namespace tarnik
