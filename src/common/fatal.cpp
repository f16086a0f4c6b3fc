#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tarnik {

void fatal_stop(std::string_view message) {
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace tarnik
