/*
 * Sorts URIs by prefix tests alone and answers from fixed rules; whatever no rule recognises ends
 * in a refusal.
 */
#include "platform/shell/gtk/window_policy.h"

namespace tarnik {

namespace {

constexpr std::string_view kBlobPrefix = "blob:";

}  // namespace

bool is_own_page(std::string_view uri) {
    return uri.size() > kOwnOrigin.size() && uri.substr(0, kOwnOrigin.size()) == kOwnOrigin &&
           uri[kOwnOrigin.size()] == '/';
}

bool is_own_blob(std::string_view uri) {
    return uri.substr(0, kBlobPrefix.size()) == kBlobPrefix && is_own_page(uri.substr(kBlobPrefix.size()));
}

NavigationVerdict decide_navigation(const NavigationRequest& request) {
    if (request.new_window) {
        // Script-made windows and our own addresses, even when clicked, fall through to the
        // refusal.
        if (request.link_click && !is_own_page(request.uri) && !is_own_blob(request.uri)) {
            return NavigationVerdict::hand_to_system;
        }
        return NavigationVerdict::refuse;
    }
    if (is_own_page(request.uri) || request.uri == "about:blank") return NavigationVerdict::load;
    if (is_own_blob(request.uri)) return NavigationVerdict::save_as_file;
    return NavigationVerdict::refuse;
}

bool grant_permission(PermissionKind kind, std::string_view page_uri) {
    return kind == PermissionKind::camera_or_microphone && is_own_page(page_uri);
}

}  // namespace tarnik
