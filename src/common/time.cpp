/*
 * Reads the system clock and cuts it to whole Unix seconds.
 */
#include "common/time.h"

#include <chrono>

namespace tarnik {

std::int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tarnik
