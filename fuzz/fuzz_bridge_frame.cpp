// Frames a page sends over the bridge's IPC socket, text and bytes, and the request targets and
// Host headers it connects with: none may crash the parser, and what parses must hold what the
// dispatcher relies on (an integer id, a non-empty name, an object or bytes as arguments) and
// answer with a reply that is itself valid JSON.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/shell/bridge/bridge_protocol.h"

namespace {

using tarnik::Json;
namespace bridge = tarnik::bridge;

void check(bool ok) {
    if (!ok) std::abort();
}

// Every frame the bridge writes back must read as one JSON object with the same id.
void check_reply(const std::string& frame, const Json& id) {
    const Json reply = Json::parse(frame, nullptr, false);
    check(reply.is_object());
    check(reply.contains("id") && reply["id"] == id);
}

void check_request(const bridge::IpcRequest& request) {
    check(request.id.is_number_integer());
    check(!request.cmd.empty());
    if (request.bytes) {
        check(request.args.is_binary());
        check(request.duplicate_keys.empty());
    } else {
        check(request.args.is_object());
    }
    check_reply(bridge::reply_frame(request.id, tarnik::JsonText{"null"}), request.id);
    check_reply(bridge::reply_frame(request.id, tarnik::fail(request.cmd)), request.id);
}

void check_refusal(const bridge::FrameError& error) {
    check(!error.error.empty());
    check(error.id.is_null() || error.id.is_number_integer());
    check_reply(bridge::error_frame(error), error.id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto text = bridge::parse_text_frame(input)) {
        check_request(*text);
        check(!text->bytes);
    } else {
        check_refusal(text.error());
    }

    if (auto bytes = bridge::parse_bytes_frame(input)) {
        check_request(*bytes);
        // The bytes after the header arrive whole, either as the arguments or under the key
        // the header named.
        const std::size_t header = (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) |
                                   (std::size_t{data[2]} << 8) | std::size_t{data[3]};
        const std::string_view body = input.substr(4 + header);
        const Json* carried = &bytes->args;
        if (!bytes->bytes) {
            const Json fields = Json::parse(input.substr(4, header), nullptr, false);
            check(fields.is_object() && fields.contains(bridge::kBytesKey));
            carried = &bytes->args[fields[bridge::kBytesKey].get<std::string>()];
        }
        check(carried->is_binary());
        check(carried->get_binary().size() == body.size());
        check(std::equal(body.begin(), body.end(), carried->get_binary().begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    } else {
        check_refusal(bytes.error());
    }

    if (auto report = bridge::parse_page_report(input)) {
        check(report->is_object() && report->contains("page_error") && !report->contains("id"));
    }

    // What the upgrade request brings: its target, Host and Origin.
    (void)bridge::connection_label(input);
    (void)bridge::query_param(input, "token");
    (void)bridge::target_path(input);
    (void)bridge::host_allowed(input, 8080);
    (void)bridge::origin_allowed(input, "127.0.0.1:8080");
    if (auto address = bridge::parse_listen_address(input)) {
        check(address->host == "::1" || address->host.rfind("127.", 0) == 0);
    }
    const std::string page = bridge::inject_page_interface(input, "/__tarnik/page_interface.js?token=00");
    check(page.size() == input.size() + std::string_view("<script src=\"/__tarnik/page_interface.js?token=00\"></script>").size());
    return 0;
}
