// Shared files of a channel or of the whole organisation.
#include "server/org/org_commands.h"
#include "server/org/org_rows.h"

namespace tarnik::org {

// Three of the commands go through org_command. The upload is put together by hand, because
// org_command has no parameter for a file part and fixes the request style to
// status_and_body_check.
void register_file_commands(CommandTable& table) {
    using enum ArgType;
    const auto data = ResultForm::data_member;
    const ArgSpec org{"orgId", text};
    const ArgSpec channel{"channelId", text};
    // The first name is the one the server reads, the second the argument it comes from. With
    // limit 50 and offset 100 the query carries limit=50 and offset=100.
    const std::vector<Field> page{from_arg("limit", "limit"), from_arg("offset", "offset")};
    // One path serves both the channel listing (GET) and the upload (POST). The names in braces
    // must match the ArgSpec names, since the arguments fill them.
    constexpr std::string_view kFiles = "orgs/{orgId}/channels/{channelId}/files";

    table.add(org_command("server_list_channel_files", "List files error: ",
                          {org, channel, {"limit", u32}, {"offset", u32}}, "GET", kFiles, no_body(), data, page));
    table.add(org_command("server_list_all_org_files", "List org files error: ", {org, {"limit", u32}, {"offset", u32}},
                          "GET", "orgs/{orgId}/files", no_body(), data, page));
    // The one multipart body; its refusal names the server's text without the status.
    table.add(social::rest_command(RestCommand{
        "server_upload_org_file",
        {org, channel, {"fileName", text}, {"mimeType", text}, {"data", bytes}},
        RestRow{.method = "POST",
                .path = kFiles,
                .body = BodyKind::file_upload,
                .upload = {.part_name = "file",
                           .file_name_arg = "fileName",
                           .media_type_arg = "mimeType",
                           .data_arg = "data",
                           .max_bytes = kMaxUploadBytes,
                           .too_large = kFileTooLarge},
                .style = RequestStyle::body_check,
                .result = data,
                .texts = {.no_client = kNotConnected, .error_prefix = "Upload failed: "}},
        {}}));
    // With no_result the page learns only that the deletion went through; a refusal still fails
    // with the prefix given here.
    table.add(org_command("server_delete_org_file", "Delete file error: ", {org, channel, {"fileId", text}}, "DELETE",
                          "orgs/{orgId}/channels/{channelId}/files/{fileId}", no_body(), ResultForm::no_result));
}

}  // namespace tarnik::org
