#include "server/org/org_commands.h"

#include "server/org/org_rows.h"

namespace tarnik::org {

void queue_frame(const ServerClient& client, const Json& frame) {
    // Object keys come out in byte order at every level: "payload" before "type".
    std::string text = frame.dump(-1, ' ', false, Json::error_handler_t::replace);
    client.ws_sender->with([&](std::shared_ptr<WsQueue>& queue) {
        if (queue) queue->push(WsMessage{WsMessage::Kind::text, std::move(text)});
    });
}

}  // namespace tarnik::org

namespace tarnik {

void register_org_commands(CommandTable& table) {
    org::register_workspace_commands(table);
    org::register_message_commands(table);
    org::register_task_commands(table);
    org::register_file_commands(table);
    org::register_meeting_commands(table);
}

}  // namespace tarnik
