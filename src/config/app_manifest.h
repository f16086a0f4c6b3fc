#pragma once
// The application's whole built-in configuration. Nothing is read from a file at start.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "config/asset_table.h"
#include "config/command_policy.h"
#include "config/version.h"

namespace tarnik {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;  // pre-release tag without the '-', empty for a release
};

inline constexpr std::string_view kBadVersion = "invalid semantic version";

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; a leading 'v' is accepted (release manifests use it).
Result<SemVer> parse_semver(std::string_view text);
// <0, 0, >0. A pre-release sorts before its release; pre-release tags compare as text.
int compare_semver(const SemVer& a, const SemVer& b);
std::string to_string(const SemVer& v);

struct WindowConfig {
    std::string label;
    std::string url;  // application path inside the asset table
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool centered = false;
    bool decorations = true;
    bool visible = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool focus = true, focusable = true, shadow = true, file_drop = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, skip_taskbar = false, content_protected = false;
    bool incognito = false;
    bool zoom_hotkeys = false;
};

struct ShellOpenSettings {
    bool enabled = true;
    std::string pattern;  // ECMAScript regex a target must match from its start
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the signing public-key file
    bool active = true;  // not read by the updater
    bool dialog = false;
};

struct PluginSettings {
    ShellOpenSettings shell_open;
    UpdaterSettings updater;
};

struct SecuritySettings {
    bool freeze_prototype = false;
    bool asset_protocol = false;
    bool isolation = false;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string description;
    std::string package_name;
};

struct AppManifest {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::vector<WindowConfig> windows;
    SecuritySettings security;
    PluginSettings plugins;
    bool global_page_api = true;
};

struct WindowIcon {
    int width = 16, height = 16;
    std::array<std::uint8_t, 16 * 16 * 4> rgba{};
};

struct GeneratedContext {
    AppManifest manifest;
    const AssetTable* assets = nullptr;
    WindowIcon default_icon;
    PackageInfo package;
    CommandPolicy policy;
};

inline constexpr std::string_view kProductName = "Тарник";
inline constexpr std::string_view kAppVersion = kProgramVersion;
inline constexpr std::string_view kAppIdentifier = "app.tarnik.messenger";
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kShellOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
// Deployment values: the update server's manifest and the release-signing public key.
// The matching private key is kept by whoever signs releases, never in this tree.
extern const std::string_view kUpdateEndpoint;
extern const std::string_view kUpdatePublicKey;

inline constexpr std::string_view kUnwrapFailed = "called `Result::unwrap()` on an `Err` value";
inline constexpr std::string_view kConfigThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::size_t kConfigThreadStack = 8u * 1024u * 1024u;

// The built-in context around an asset table. Constant data; stops the process only if one
// of its own constants fails to parse.
GeneratedContext generated_context(const AssetTable& assets);

// Builds the context on a thread of its own with an 8 MiB stack and joins it; stops with
// kConfigThreadFailed when the thread cannot be started.
GeneratedContext generated_context_on_config_thread(const AssetTable& assets);

// The 16 x 16 bear head that windows without an icon of their own show.
WindowIcon default_window_icon();

}  // namespace tarnik
