/*
 * Turns the type of an organisation frame into the name of an interface event and the payload to
 * send with it. One constant table pairs the two names and says how the payload is shaped; the
 * lookup scans it for an exact match and builds the result from the row it finds. Nothing is kept
 * between calls, so frames may come in any order.
 */
#include "server/org/org_events.h"

#include <algorithm>
#include <array>

namespace tarnik::org {
namespace {

// With as_is the event name alone tells what happened. With typed several frame types share one
// event, so the type must travel along: org_task_deleted with {"id":5} becomes org-task-update
// with {"payload":{"id":5},"type":"org_task_deleted"}.
enum class Shape { as_is, typed };

struct Row {
    std::string_view type;
    std::string_view event;
    Shape shape;
};

// Each type stands here once, so the order of rows doesn't matter. A row that shares its event
// with another must be typed, or listeners couldn't tell the two apart.
constexpr std::array kRows{
    Row{"org_message", "org-message", Shape::as_is},
    Row{"org_message_updated", "org-message-updated", Shape::as_is},
    Row{"org_message_deleted", "org-message-deleted", Shape::as_is},
    Row{"org_typing", "org-typing", Shape::as_is},
    Row{"org_reaction", "org-reaction", Shape::as_is},
    Row{"org_pin_update", "org-pin-update", Shape::as_is},
    Row{"org_file_uploaded", "org-file-uploaded", Shape::as_is},
    Row{"org_file_deleted", "org-file-deleted", Shape::as_is},
    Row{"org_calendar_created", "org-calendar-created", Shape::as_is},
    Row{"org_calendar_updated", "org-calendar-updated", Shape::as_is},
    Row{"org_calendar_deleted", "org-calendar-deleted", Shape::as_is},
    Row{"org_calendar_rsvp", "org-calendar-rsvp", Shape::as_is},
    Row{"org_task_created", "org-task-update", Shape::typed},
    Row{"org_task_updated", "org-task-update", Shape::typed},
    Row{"org_task_deleted", "org-task-update", Shape::typed},
    Row{"org_meeting_offer", "org-meeting-signal", Shape::typed},
    Row{"org_meeting_answer", "org-meeting-signal", Shape::typed},
    Row{"org_meeting_ice", "org-meeting-signal", Shape::typed},
    Row{"org_meeting_started", "org-meeting-update", Shape::typed},
    Row{"org_meeting_join", "org-meeting-update", Shape::typed},
    Row{"org_meeting_leave", "org-meeting-update", Shape::typed},
    Row{"org_meeting_ended", "org-meeting-update", Shape::typed},
    // Raised hands, reactions and chat lines of the meeting room, relayed by the server to the
    // other participants; the room listens for them as "org-meeting".
    Row{"org_meeting_hand", "org-meeting", Shape::typed},
    Row{"org_meeting_reaction", "org-meeting", Shape::typed},
    Row{"org_meeting_chat", "org-meeting", Shape::typed},
};

}  // namespace

std::optional<std::pair<std::string, nlohmann::json>> org_frame_event(std::string_view type,
                                                                      const nlohmann::json& payload) {
    auto it = std::find_if(kRows.begin(), kRows.end(), [&](const Row& r) { return r.type == type; });
    // An "org_" prefix is not enough: a new frame type reaches the interface only once it has a
    // row.
    if (it == kRows.end()) return std::nullopt;
    if (it->shape == Shape::as_is) return std::pair{std::string(it->event), payload};
    // nlohmann::json keeps keys in byte order: "payload" before "type".
    return std::pair{std::string(it->event), nlohmann::json{{"payload", payload}, {"type", std::string(type)}}};
}

}  // namespace tarnik::org
