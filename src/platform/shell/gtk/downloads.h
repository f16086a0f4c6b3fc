#pragma once
// Where the desktop window saves what a page offers as a file (the chat export, a received
// file): always the user's download folder, under a name that cannot leave it, and never over
// a file that is already there.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnik {

inline constexpr std::string_view kDefaultDownloadName = "download";
// Texts of the "download-failed" event.
inline constexpr std::string_view kDownloadFolderUnusable = "the download folder cannot be used";
inline constexpr std::string_view kDownloadNotWritten = "the file could not be written";
inline constexpr std::string_view kDownloadInterrupted = "the download was interrupted";
inline constexpr std::string_view kDownloadCancelled = "the download was cancelled";

// The events that tell the page where a file went:
//   "download-finished" {"fileName": name as saved, "path": full path}
//   "download-failed"   {"fileName": name it was to get, "error": one of the texts above}
inline constexpr std::string_view kDownloadFinishedEvent = "download-finished";
inline constexpr std::string_view kDownloadFailedEvent = "download-failed";

// The suggested name reduced to one plain file name: only what follows the last '/' or '\',
// valid UTF-8, no control or direction-changing characters (each becomes '_'), no leading
// dots or spaces (nothing hidden, no "." or ".."), no trailing dots or spaces, at most
// kMaxDownloadNameBytes bytes with a short extension kept. Nothing left gives "download".
inline constexpr std::size_t kMaxDownloadNameBytes = 200;
std::string safe_download_name(std::string_view suggested);

// The download folder: the desktop's own setting when it names an absolute folder, else
// "Downloads" in the home folder. Either argument may be null.
std::filesystem::path download_folder(const char* xdg_download_dir, const char* home_dir);

// "report.txt" -> "report (n).txt"; names without an extension (or with only a leading dot)
// get the number at the end.
std::string numbered_name(std::string_view name, int n);

// Makes the folder when missing and claims a free name in it: `name`, else "name (1)",
// "name (2)", … The file is created empty and exclusively, so an existing file is never
// touched and two saves at once never get the same name. Returns the claimed path.
Result<std::filesystem::path> claim_download_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace tarnik
