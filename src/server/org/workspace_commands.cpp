// Organisations, invitations, members, teams, channels and the activity feed.
#include "server/org/org_commands.h"
#include "server/org/org_rows.h"

namespace tarnik::org {

// Each field pairs the server's name with the page's argument, as in avatar_url from avatarUrl.
// The fields of each object body are listed in byte order of the server's names.
void register_workspace_commands(CommandTable& table) {
    using enum ArgType;
    const auto data = ResultForm::data_member;
    // The one command here without arguments: neither the path nor a query names an organisation.
    table.add(org_command("server_get_orgs", "Get orgs error: ", {}, "GET", "orgs", no_body(), data));
    // The slug is optional for the page, yet it is listed with from_arg and not omit_if_absent, so
    // this row doesn't ask for the field to be left out. Swapping the helper would change what the
    // server receives.
    table.add(org_command("server_create_org", "Create org error: ",
                          {{"name", text}, {"slug", optional_text}, {"description", text}, {"avatarUrl", text}}, "POST",
                          "orgs",
                          object_body({from_arg("avatar_url", "avatarUrl"), from_arg("description", "description"),
                                       from_arg("name", "name"), from_arg("slug", "slug")}),
                          data));
    // No orgId is asked for: whoever joins has only the invitation's token, and it goes in the
    // body rather than in the path.
    table.add(org_command("server_join_org", "Join org error: ", {{"token", text}}, "POST", "orgs/join",
                          object_body({from_arg("token", "token")}), data));
    // expiresIn is a u32, so a negative lifetime can't be expressed. It is passed on as given,
    // without conversion.
    table.add(org_command("server_create_org_invite", "Create invite error: ",
                          {{"orgId", text}, {"role", text}, {"expiresIn", u32}}, "POST", "orgs/{orgId}/invites",
                          object_body({from_arg("expires_in", "expiresIn"), from_arg("role", "role")}), data));
    table.add(org_command("server_list_org_members", "List members error: ", {{"orgId", text}}, "GET",
                          "orgs/{orgId}/members", no_body(), data));
    table.add(org_command("server_get_org_teams", "Get teams error: ", {{"orgId", text}}, "GET", "orgs/{orgId}/teams",
                          no_body(), data));
    table.add(org_command("server_create_team", "Create team error: ",
                          {{"orgId", text}, {"name", text}, {"description", text}, {"isPrivate", boolean}}, "POST",
                          "orgs/{orgId}/teams",
                          object_body({from_arg("description", "description"), from_arg("is_private", "isPrivate"),
                                       from_arg("name", "name")}),
                          data));
    // The team narrows the listing through the query, as team_id, because a GET here has no body;
    // creating a channel sends the same name in the body.
    table.add(org_command("server_get_org_channels", "Get org channels error: ", {{"orgId", text}, {"teamId", text}},
                          "GET", "orgs/{orgId}/channels", no_body(), data, {from_arg("team_id", "teamId")}));
    // channelType goes out as plain type. The path holds only the organisation, so the team
    // reaches the server through the body alone.
    table.add(
        org_command("server_create_org_channel", "Create org channel error: ",
                    {{"orgId", text}, {"teamId", text}, {"name", text}, {"channelType", text}, {"isPrivate", boolean}},
                    "POST", "orgs/{orgId}/channels",
                    object_body({from_arg("is_private", "isPrivate"), from_arg("name", "name"),
                                 from_arg("team_id", "teamId"), from_arg("type", "channelType")}),
                    data));
    table.add(org_command("server_get_org_activity", "Get activity error: ", {{"orgId", text}}, "GET",
                          "orgs/{orgId}/activity", no_body(), data));
    // empty_object sends {} where no_body would send nothing, as the other POST commands without
    // fields do. The whole feed is marked, since no entry is named.
    table.add(org_command("server_mark_org_activity_read", "Mark activity read error: ", {{"orgId", text}}, "POST",
                          "orgs/{orgId}/activity/read", empty_object(), ResultForm::no_result));
}

}  // namespace tarnik::org
