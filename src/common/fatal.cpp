/*
 * Stops the process with exit code 101 after one message on standard error, flushed by hand
 * because std::_Exit runs no handlers and need not flush open streams.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tarnik {

void fatal_stop(std::string_view message) {
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

void stop_on_escaped_exception(std::exception_ptr ex, std::string_view unknown) {
    if (!ex) return;
    try {
        std::rethrow_exception(ex);
    } catch (const std::exception& e) {
        fatal_stop(e.what());
    } catch (...) {
        fatal_stop(unknown);
    }
}

}  // namespace tarnik
