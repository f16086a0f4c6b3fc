// Meetings of a channel: their life on the server, broadcasts to the participants and the
// connection set-up between two participants over the socket.
#include "server/org/org_commands.h"
#include "server/org/org_rows.h"

namespace tarnik::org {
namespace {

constexpr std::string_view kSignal = "server_send_meeting_signal";

std::vector<ArgChoice> signal_choices() {
    return {{"signalType", std::vector<std::string_view>(std::begin(kSignalTypes), std::end(kSignalTypes))}};
}

// The frame type is built from `signalType`, so only the three signalling names are taken:
// anything else would let the page send any frame type the server knows under this command.
asio::awaitable<CommandResult> send_meeting_signal(CommandContext ctx) {
    const auto& args = ctx.args();
    if (auto refused = social::check_choices(kSignal, signal_choices(), args)) co_return fail(std::move(*refused));
    auto client = social::take_server_client(ctx.shared());
    if (!client) co_return fail(std::string(kNotConnected));
    queue_frame(*client, Json{{"payload",
                               {{"data", args.json("data")},
                                {"meeting_id", args.text("meetingId")},
                                {"org_id", args.text("orgId")},
                                {"to_pk", args.text("toPk")}}},
                              {"type", "org_meeting_" + args.text("signalType")}});
    co_return OrderedJson();
}

}  // namespace

void register_meeting_commands(CommandTable& table) {
    using enum ArgType;
    const auto data = ResultForm::data_member;
    const auto none = ResultForm::no_result;
    const ArgSpec org{"orgId", text};
    const ArgSpec channel{"channelId", text};
    const ArgSpec meeting{"meetingId", text};

    table.add(org_command("server_get_active_meeting", "Get active meeting error: ", {org, channel}, "GET",
                          "orgs/{orgId}/channels/{channelId}/meetings/active", no_body(), data));
    table.add(org_command("server_start_meeting", "Start meeting error: ", {org, channel}, "POST",
                          "orgs/{orgId}/channels/{channelId}/meetings", empty_object(), data));
    table.add(org_command("server_join_meeting", "Join meeting error: ", {org, meeting}, "POST",
                          "orgs/{orgId}/meetings/{meetingId}/join", empty_object(), data));
    table.add(org_command("server_leave_meeting", "Leave meeting error: ", {org, meeting}, "POST",
                          "orgs/{orgId}/meetings/{meetingId}/leave", empty_object(), none));
    table.add(org_command("server_end_meeting", "End meeting error: ", {org, meeting}, "POST",
                          "orgs/{orgId}/meetings/{meetingId}/end", empty_object(), none));
    // The server relays a broadcast to the other participants as a frame of type `msgType`:
    // only the meeting room's three broadcast names are taken.
    table.add(social::rest_command(RestCommand{
        "server_send_meeting_broadcast",
        {org, meeting, {"msgType", text}, {"payload", json}},
        RestRow{.method = "POST",
                .path = "orgs/{orgId}/meetings/{meetingId}/broadcast",
                .body = BodyKind::object,
                .body_fields = {from_arg("payload", "payload"), from_arg("type", "msgType")},
                .choices = {{"msgType",
                             std::vector<std::string_view>(std::begin(kBroadcastTypes), std::end(kBroadcastTypes))}},
                .style = RequestStyle::status_and_body_check,
                .result = none,
                .texts = org_texts("Meeting broadcast error: ")},
        {}}));
    table.add(Command::coroutine(
        kSignal, {org, meeting, {"signalType", text}, {"toPk", text}, {"data", json}}, send_meeting_signal));
}

}  // namespace tarnik::org
