#pragma once
// The updater plug-in: fetches the release manifest, and downloads, verifies and installs
// a signed release that is newer than the running program.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/app_manifest.h"
#include "platform/shell/updater/release_signature.h"

namespace tarnik::updater {

inline constexpr std::string_view kNoEndpoint = "No update endpoint is configured";
inline constexpr std::string_view kNotHttps = "Update URLs must use https";
inline constexpr std::string_view kBadManifest = "Invalid update manifest";
inline constexpr std::string_view kNoPlatform = "The update manifest has no release for this platform";
inline constexpr std::string_view kNotNewer = "The offered version is not newer than the running one";
inline constexpr std::string_view kNothingDownloaded = "No update has been downloaded";
inline constexpr std::string_view kInstallFailed = "Cannot install the update";

struct PlatformRelease {
    std::string signature;  // Base64 of the signature file
    std::string url;
};

struct ReleaseManifest {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::map<std::string, PlatformRelease> platforms;
};

Result<ReleaseManifest> parse_release_manifest(std::string_view json_text);

// `total` is the announced length when known; called once per received chunk.
struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> total)> started;
    std::function<void(std::uint64_t chunk)> chunk;
    std::function<void()> finished;
};

// One HTTPS GET with the certificate and host name verified; the whole body or a failure.
using HttpsGet = std::function<Result<std::string>(const std::string& url, const DownloadProgress* progress)>;
// Puts verified release bytes in place of the running program.
using Installer = std::function<Status(const std::string& bytes)>;

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string date;
};

class Updater {
public:
    Updater(UpdaterSettings settings, SemVer current, std::string platform, HttpsGet get, Installer install);

    // null when no newer release is offered. Blocking: run it off the main loop.
    Result<std::optional<UpdateInfo>> check();
    // Downloads the release found by the last check and keeps it once its signature holds.
    Status download(const DownloadProgress& progress);
    Status install();
    Status download_and_install(const DownloadProgress& progress);

private:
    UpdaterSettings settings_;
    SemVer current_;
    std::string platform_;
    HttpsGet get_;
    Installer install_;
    std::mutex mutex_;
    std::optional<ReleaseManifest> offered_;
    std::optional<std::string> verified_bytes_;
};

// "linux-x86_64" and the like, as the release manifest names platforms.
std::string current_platform();
// Real transport: libsoup over the system's trusted roots (plus TARNIK_CA_FILE when set).
HttpsGet soup_https_get();
// Replaces the running executable atomically with the verified bytes.
Installer replace_executable_installer();

nlohmann::json to_json(const UpdateInfo& info);

}  // namespace tarnik::updater
