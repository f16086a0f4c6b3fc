/*
 * Vets a link against the caller's pattern and, only if it passes, hands it to the desktop's
 * default handler.
 */
#include "platform/shell/gtk/shell_open.h"

#include <gio/gio.h>

#include <regex>
#include <string>

namespace tarnik {

Status check_open_target(std::string_view target, std::string_view pattern) {
    if (target.empty() || target.size() > 8192) return fail(std::string(kOpenRefused));
    // Unsigned, so UTF-8 bytes from 0x80 up pass instead of comparing as negative and being
    // refused.
    for (unsigned char c : target) {
        if (c <= 0x20 || c == 0x7F) return fail(std::string(kOpenRefused));
    }
    try {
        std::regex re{std::string(pattern), std::regex::ECMAScript};
        std::string t(target);
        std::smatch m;
        // The match must begin at the first character but may stop early: b+ accepts bbc and
        // refuses abb.
        if (!std::regex_search(t, m, re, std::regex_constants::match_continuous)) {
            return fail(std::string(kOpenRefused));
        }
    } catch (const std::regex_error&) {
        // A malformed pattern refuses every target.
        return fail(std::string(kOpenRefused));
    }
    return {};
}

Status shell_open(std::string_view target, std::string_view pattern) {
    TARNIK_TRY(check_open_target(target, pattern));
    std::string uri(target);
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
        if (err) g_error_free(err);
        return fail(std::string(kOpenFailed));
    }
    return {};
}

}  // namespace tarnik
