#include "platform/shell/gtk/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/utf8.h"

namespace tarnik {

namespace {

// A name in use that often means something is wrong; the save fails instead of counting on.
constexpr int kMaxNumberedNames = 9999;
// An extension longer than this is not worth keeping when a long name is cut.
constexpr std::size_t kMaxKeptExtensionBytes = 16;

// Characters that have no place in a file name a person reads: controls, and the marks that
// turn the direction of text (they make "evil\u202Etxt.exe" look like "evilexe.txt").
bool unwanted(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

bool dot_or_space(char c) { return c == '.' || c == ' '; }

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    // The last part that is not empty: "a/b/" names "b".
    std::string_view last;
    std::size_t start = 0;
    while (start <= suggested.size()) {
        std::size_t end = suggested.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = suggested.size();
        if (end > start) last = suggested.substr(start, end - start);
        start = end + 1;
    }

    std::string name;
    for (std::size_t i = 0; i < last.size();) {
        char32_t cp = 0;
        std::size_t len = utf8_decode_at(last, i, &cp);
        if (len == 0) {
            name += '_';
            ++i;
            continue;
        }
        if (unwanted(cp)) {
            name += '_';
        } else {
            name.append(last.substr(i, len));
        }
        i += len;
    }

    std::size_t first = 0;
    while (first < name.size() && dot_or_space(name[first])) ++first;
    name.erase(0, first);
    while (!name.empty() && dot_or_space(name.back())) name.pop_back();

    if (name.size() > kMaxDownloadNameBytes) {
        std::string extension;
        std::size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes) {
            extension = name.substr(dot);
        }
        // The name is valid UTF-8 by now: step back while the cut would split a character.
        const std::size_t cut = utf8_boundary_before(name, kMaxDownloadNameBytes - extension.size());
        std::string base = name.substr(0, cut);
        while (!base.empty() && dot_or_space(base.back())) base.pop_back();
        name = base + extension;
    }
    return name.empty() ? std::string(kDefaultDownloadName) : name;
}

std::filesystem::path download_folder(const char* xdg_download_dir, const char* home_dir) {
    if (xdg_download_dir && *xdg_download_dir) {
        std::filesystem::path configured(xdg_download_dir);
        if (configured.is_absolute()) return configured;
    }
    if (home_dir && *home_dir) {
        std::filesystem::path home(home_dir);
        if (home.is_absolute()) return home / "Downloads";
    }
    return {};
}

std::string numbered_name(std::string_view name, int n) {
    const std::string number = " (" + std::to_string(n) + ")";
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
    return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

Result<std::filesystem::path> claim_download_path(const std::filesystem::path& folder, std::string_view name) {
    if (folder.empty() || !folder.is_absolute()) return fail(std::string(kDownloadFolderUnusable));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) return fail(std::string(kDownloadFolderUnusable));
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        auto candidate = folder / (n == 0 ? std::string(name) : numbered_name(name, n));
        // O_EXCL: an existing file, or a link lying in wait under that name, is never opened.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return fail(std::string(kDownloadNotWritten));
    }
    return fail(std::string(kDownloadNotWritten));
}

}  // namespace tarnik
