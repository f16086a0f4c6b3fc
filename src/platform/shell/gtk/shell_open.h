#pragma once
// The shell-open plug-in: hands a link to the system's default handler, but only an
// e-mail or telephone link or an http(s) URL (the plug-in settings' pattern).
#include <string_view>

#include "common/result.h"

namespace tarnik {

inline constexpr std::string_view kOpenRefused = "The target may not be opened";
inline constexpr std::string_view kOpenFailed = "Cannot open the target";

// Whether `target` may be opened under `pattern` (matched from the start). Targets with
// control characters or whitespace are refused whatever the pattern says.
Status check_open_target(std::string_view target, std::string_view pattern);

// Checks, then launches the default handler directly (no shell is involved).
Status shell_open(std::string_view target, std::string_view pattern);

}  // namespace tarnik
