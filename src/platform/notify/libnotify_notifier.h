#pragma once
// The desktop's notifications through libnotify. Where no notification daemon runs, showing
// quietly does nothing.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/notifier.h"

namespace tarnik {

// The body of a notification is read as a small markup language by the daemons: "&", "<",
// ">", "'" and '"' become entities so a message text shows as it was written.
std::string escape_notification_markup(std::string_view text);

// libnotify on a thread of its own. At most `max_pending` notifications wait to be shown;
// more are dropped (a flood of messages is not a flood of pop-ups).
std::shared_ptr<Notifier> make_libnotify_notifier(std::string app_name, std::size_t max_pending = 8);

}  // namespace tarnik
