// Tasks of a channel and the organisation's calendar. Payloads pass through unread.
#include "server/org/org_commands.h"
#include "server/org/org_rows.h"

namespace tarnik::org {

// Tasks belong to a channel and calendar events to the organisation, so the task commands take
// channelId and the calendar ones don't.
void register_task_commands(CommandTable& table) {
    using enum ArgType;
    const auto data = ResultForm::data_member;
    const auto none = ResultForm::no_result;
    const ArgSpec org{"orgId", text};
    const ArgSpec channel{"channelId", text};
    constexpr std::string_view kTasks = "orgs/{orgId}/channels/{channelId}/tasks";
    constexpr std::string_view kTask = "orgs/{orgId}/channels/{channelId}/tasks/{taskId}";
    constexpr std::string_view kEvent = "orgs/{orgId}/calendar/{eventId}";

    table.add(
        org_command("server_list_org_tasks", "List tasks error: ", {org, channel}, "GET", kTasks, no_body(), data));
    // The payload argument is the whole body, not a field inside it: {"title":"x"} is sent as it
    // stands, without a "payload" key around it. A new task field therefore needs no change here.
    table.add(org_command("server_create_org_task", "Create task error: ", {org, channel, {"payload", json}}, "POST",
                          kTasks, argument_body("payload"), data));
    // The task is chosen by taskId in the path, so the body doesn't have to name it.
    table.add(org_command("server_update_org_task",
                          "Update task error: ", {org, channel, {"taskId", text}, {"payload", json}}, "PUT", kTask,
                          argument_body("payload"), data));
    // Same path as the update; the method alone tells them apart, and nothing but success or
    // failure comes back.
    table.add(org_command("server_delete_org_task", "Delete task error: ", {org, channel, {"taskId", text}}, "DELETE",
                          kTask, no_body(), none));
    // Each bound of the month shown goes into the query only when given.
    table.add(org_command(
        "server_list_org_calendar", "List calendar error: ", {org, {"from", optional_text}, {"to", optional_text}},
        "GET", "orgs/{orgId}/calendar", no_body(), data, {omit_if_absent("from", "from"), omit_if_absent("to", "to")}));
    table.add(org_command("server_create_org_calendar_event", "Create event error: ", {org, {"payload", json}}, "POST",
                          "orgs/{orgId}/calendar", argument_body("payload"), data));
    // Events are updated with PATCH, tasks with PUT. The two rows look alike, so take care not to
    // copy the method from one to the other.
    table.add(org_command("server_update_org_calendar_event",
                          "Update event error: ", {org, {"eventId", text}, {"payload", json}}, "PATCH", kEvent,
                          argument_body("payload"), data));
    table.add(org_command("server_delete_org_calendar_event", "Delete event error: ", {org, {"eventId", text}},
                          "DELETE", kEvent, no_body(), none));
    // Unlike the create and update commands, this one builds its body from a plain text argument:
    // status "yes" sends {"status":"yes"}. It returns the reply's data, so the page can use the
    // server's answer.
    table.add(org_command("server_rsvp_org_calendar_event", "RSVP error: ", {org, {"eventId", text}, {"status", text}},
                          "POST", "orgs/{orgId}/calendar/{eventId}/rsvp", object_body({from_arg("status", "status")}),
                          data));
}

}  // namespace tarnik::org
