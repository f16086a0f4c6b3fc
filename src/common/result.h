#pragma once
// Failures are values: every operation that can fail returns Result<T>, whose error is the
// short text that a command finally hands to the interface.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace tarnik {

template <class T>
using Result = tl::expected<T, std::string>;

using Status = Result<void>;

inline tl::unexpected<std::string> fail(std::string text) {
    return tl::unexpected<std::string>(std::move(text));
}

}  // namespace tarnik
