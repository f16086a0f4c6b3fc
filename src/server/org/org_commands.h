#pragma once
// The organisation workspace commands: organisations, invitations, members, teams and the
// activity feed; channel messages; tasks and the calendar; shared files; meetings. Each REST
// command is a row of the shared request routine (server/social/server_command.h) with the
// workspace's conventions: a reply outside 2xx fails with the command's error prefix, the
// status and the server's text ("Create task error: 403 Forbidden: ..."; the upload says
// "Upload failed: " and the server's text), "Not connected" without a server client, and the
// HTTP client's own text for a failed exchange. The typing notice and meeting signalling are
// frames queued on the socket: nothing answers them, so they stay fire-and-forget.
#include <cstddef>
#include <string_view>

#include "core/command_table.h"

namespace tarnik::org {

void register_workspace_commands(CommandTable& table);  // organisations, invites, teams, activity
void register_message_commands(CommandTable& table);    // channel messages, pins, threads, typing
void register_task_commands(CommandTable& table);       // tasks and the calendar
void register_file_commands(CommandTable& table);       // shared files
void register_meeting_commands(CommandTable& table);    // meetings and their signalling

// The text for a file above the bound on one upload (kMaxUploadBytes, the interface's own
// bound too): the back end holds to it so that nothing larger is ever sent.
inline constexpr std::string_view kFileTooLarge = "Файл слишком большой (максимум 100 МБ)";

// The names the signalling and broadcast commands put into frame types.
inline constexpr std::string_view kSignalTypes[] = {"offer", "answer", "ice"};
inline constexpr std::string_view kBroadcastTypes[] = {"org_meeting_hand", "org_meeting_reaction",
                                                       "org_meeting_chat"};

}  // namespace tarnik::org

namespace tarnik {
void register_org_commands(CommandTable& table);
}  // namespace tarnik
