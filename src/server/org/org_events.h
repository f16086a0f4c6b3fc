#pragma once
// Which interface event an organisation frame of the socket becomes. The server link's frame
// dispatcher asks here for every frame type that begins with "org_".
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tarnik::org {

// The event name and its payload for an organisation frame, or none for a type that is not
// one (the dispatcher then drops the frame as unknown). Message, reaction, pin, typing, file
// and calendar frames give their payload unchanged under the frame type with hyphens; task,
// meeting-update, meeting-signal and meeting-broadcast frames give {"payload", "type"}.
std::optional<std::pair<std::string, nlohmann::json>> org_frame_event(std::string_view type,
                                                                      const nlohmann::json& payload);

}  // namespace tarnik::org
