#pragma once
// The two tray pictures, drawn at run time (32 x 32 RGBA PNG): a white bear's head with round
// ears, dark eyes and nose on a transparent ground, and the same head with a small red
// envelope over its lower right corner for unread messages. Tray hosts take icons by file, so
// they are written into a private runtime directory.
#include <filesystem>
#include <string>

#include "core/tray_model.h"
#include "common/result.h"

namespace tarnik {

inline constexpr int kTrayPictureSize = 32;

// PNG bytes of the picture.
Result<std::string> render_tray_picture(TrayPicture picture);

// The icon name (file stem) of each picture inside the directory of write_tray_pictures.
std::string tray_picture_name(TrayPicture picture);

// Writes both pictures as "<name>.png" into `dir` (created 0700 when missing; refused when it
// is a symbolic link or belongs to another user).
Status write_tray_pictures(const std::filesystem::path& dir);

}  // namespace tarnik
