/*
 * Finds a newer release, fetches it and swaps it in for the running executable. A caller goes
 * through check(), download() and install() in that order: check() stores the offered manifest,
 * download() turns it into verified bytes, and install() consumes those bytes. Both stored values
 * are guarded by one mutex, which is released during network transfers and installation. Transport
 * and installation are passed in as functions, so the Updater itself decides just what is fetched
 * and when it may be installed.
 */
#include "platform/shell/updater/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarnik::updater {

namespace {

bool is_https(std::string_view url) { return url.rfind("https://", 0) == 0 && url.size() > 8; }

}  // namespace

// Fails on the first malformed part, including an entry for a platform other than the running one.
// A manifest that passes has a parseable version, which check() relies on when it dereferences the
// parsed result.
Result<ReleaseManifest> parse_release_manifest(std::string_view json_text) {
    auto doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail(std::string(kBadManifest));
    ReleaseManifest m;
    // Returns whether the field is acceptable, not whether it was present: an optional field that
    // is missing or null leaves `out` empty and passes, while a value of another type fails even
    // when optional.
    auto text = [&](const nlohmann::json& obj, const char* key, std::string& out, bool required) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return !required;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (!text(doc, "version", m.version, true) || !text(doc, "notes", m.notes, false) ||
        !text(doc, "pub_date", m.pub_date, false)) {
        return fail(std::string(kBadManifest));
    }
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return fail(std::string(kBadManifest));
    for (auto it = platforms->begin(); it != platforms->end(); ++it) {
        if (!it->is_object()) return fail(std::string(kBadManifest));
        PlatformRelease r;
        if (!text(*it, "signature", r.signature, true) || !text(*it, "url", r.url, true)) {
            return fail(std::string(kBadManifest));
        }
        m.platforms.emplace(it.key(), std::move(r));
    }
    if (!parse_semver(m.version)) return fail(std::string(kBadManifest));
    return m;
}

Updater::Updater(UpdaterSettings settings, SemVer current, std::string platform, HttpsGet get, Installer install)
    : settings_(std::move(settings)),
      current_(std::move(current)),
      platform_(std::move(platform)),
      get_(std::move(get)),
      install_(std::move(install)) {}

// Endpoints are tried in order, and a non-https URL or a failed fetch moves on to the next. The
// first one that delivers a body decides the outcome, even if its manifest is invalid or offers
// nothing newer.
Result<std::optional<UpdateInfo>> Updater::check() {
    if (settings_.endpoints.empty()) return fail(std::string(kNoEndpoint));
    std::string last_error;
    for (const auto& endpoint : settings_.endpoints) {
        if (!is_https(endpoint)) {
            last_error = std::string(kNotHttps);
            continue;
        }
        auto body = get_(endpoint, nullptr);
        if (!body) {
            last_error = body.error();
            continue;
        }
        TARNIK_TRY_ASSIGN(auto manifest, parse_release_manifest(*body));
        auto offered = parse_semver(manifest.version);
        // With 1.4.0 running, an offered 1.4.0 compares as 0 and counts as no update. Any earlier
        // offer and its bytes are then dropped, so a later download() or install() cannot act on
        // them.
        if (compare_semver(*offered, current_) <= 0) {
            std::lock_guard lock(mutex_);
            offered_.reset();
            verified_bytes_.reset();
            return std::optional<UpdateInfo>{};
        }
        // Checked before the manifest is stored, so that download() can look up this platform with
        // at() without it throwing.
        if (!manifest.platforms.count(platform_)) return fail(std::string(kNoPlatform));
        UpdateInfo info{manifest.version, to_string(current_), manifest.notes, manifest.pub_date};
        std::lock_guard lock(mutex_);
        offered_ = std::move(manifest);
        verified_bytes_.reset();
        return std::optional<UpdateInfo>(std::move(info));
    }
    return fail(last_error);
}

Status Updater::download(const DownloadProgress& progress) {
    // Works on a copy so that the mutex is not held during a long transfer.
    ReleaseManifest offered;
    {
        std::lock_guard lock(mutex_);
        if (!offered_) return fail(std::string(kNothingDownloaded));
        offered = *offered_;
    }
    // Checked again here: nothing older than or equal to the running version is installed,
    // whatever path led to the download.
    auto version = parse_semver(offered.version);
    if (!version || compare_semver(*version, current_) <= 0) return fail(std::string(kNotNewer));
    const auto& release = offered.platforms.at(platform_);
    if (!is_https(release.url)) return fail(std::string(kNotHttps));
    // The key is parsed before the transfer, so a malformed one fails without downloading
    // anything.
    TARNIK_TRY_ASSIGN(auto key, parse_public_key(settings_.pubkey));
    TARNIK_TRY_ASSIGN(auto bytes, get_(release.url, &progress));
    // Must come before the bytes are stored: install() hands over whatever is in verified_bytes_
    // without checking it again.
    TARNIK_TRY(verify_release(bytes, release.signature, key, offered.version));
    std::lock_guard lock(mutex_);
    verified_bytes_ = std::move(bytes);
    return {};
}

// Takes the bytes out before installing, so they serve a single attempt. After a failed
// installation download() has to run again, but check() need not, since the offer is kept.
Status Updater::install() {
    std::string bytes;
    {
        std::lock_guard lock(mutex_);
        if (!verified_bytes_) return fail(std::string(kNothingDownloaded));
        bytes = std::move(*verified_bytes_);
        verified_bytes_.reset();
    }
    return install_(bytes);
}

Status Updater::download_and_install(const DownloadProgress& progress) {
    TARNIK_TRY(download(progress));
    return install();
}

std::string current_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

Installer replace_executable_installer() {
    return [](const std::string& bytes) -> Status {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return fail(std::string(kInstallFailed));
        auto tmp = exe;
        // A sibling of the executable is on the same file system in the ordinary case, which
        // rename() needs in order to replace the file in one step. The running process keeps its
        // old file open meanwhile.
        tmp += ".update";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) return fail(std::string(kInstallFailed));
        }
        // A newly created file has no execute permission, so it is set before the file takes the
        // program's place.
        if (::chmod(tmp.c_str(), 0755) != 0) return fail(std::string(kInstallFailed));
        std::filesystem::rename(tmp, exe, ec);
        if (ec) {
            std::filesystem::remove(tmp, ec);
            return fail(std::string(kInstallFailed));
        }
        return {};
    };
}

nlohmann::json to_json(const UpdateInfo& info) {
    return {{"version", info.version}, {"currentVersion", info.current_version}, {"notes", info.notes},
            {"date", info.date}};
}

}  // namespace tarnik::updater
