#pragma once
// The headless browser bridge: a WindowShell without GTK. It serves the built-in assets over
// HTTP and the IPC over a WebSocket at /ipc?token=TOKEN on one loopback port, so a browser
// (or a test's WebSocket client) drives the same back end as the desktop windows.
//
// - run() is the main loop: an asio io_context on the calling thread; post()ed work (and so the
//   bodies of synchronous commands) runs there. The connections are served by a few network
//   threads, each connection on a strand of its own: its frames are read, parsed and handed
//   to IpcHandler::invoke there, in the order they arrived, so a large frame holds up only
//   the connection that sent it. Replies and events may come from any thread; they are
//   carried to the strand of the connection they are for.
// - Once setup() succeeds, run() prints "bridge: http://HOST:PORT/?token=TOKEN" (one line,
//   flushed) to the announce stream. SIGINT and SIGTERM end the loop with exit code 0.
// - Each connection is a page of window "main", unless its IPC URL carries ?chat=ID, which
//   makes it a page of window "chat-ID". has_window is true for "main" and for a chat label
//   with a connected page; show/hide/focus have nothing to show and only record the request.
//   call_page_hook sends {"hook":name,"arg":text} to that window's pages.
// - Pages are served under the one page policy (BridgeOptions::policy), with only the IPC
//   socket added to its connect sources; the page interface is the same-origin script
//   /__tarnik/page_interface.js?token=TOKEN that the entry page loads before its own.
// - A page's report of a script error is logged as a warning ("page error: …").
// - Names starting with "shell:" are the shell's own operations (platform/shell/shell_ops.h)
//   and are answered here; all other names go to the IpcHandler. A bytes call reaches the
//   handler with bytes_payload = true and args holding a JSON binary value.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/window_shell.h"
#include "common/result.h"
#include "config/assets.h"

namespace tarnik {

inline constexpr const char* kBridgeNoNewWindows = "the browser bridge cannot open windows";

struct BridgeOptions {
    std::string host_port;         // "" = 127.0.0.1:0; loopback IP literals only
    AssetLookup assets;            // empty = the built-in default page
    PagePolicy policy;             // empty = the default page's policy
    std::FILE* announce = stdout;  // where the "bridge: URL" line goes; nullptr = nowhere
    bool handle_signals = true;    // SIGINT/SIGTERM end the loop
};

class BridgeShell : public WindowShell {
public:
    virtual std::uint16_t port() const = 0;
    virtual const std::string& token() const = 0;
    // "http://127.0.0.1:PORT/?token=TOKEN"
    virtual std::string url() const = 0;
};

// Binds the listening socket at once (so port() is known and a refused address fails here);
// connections are served from run() on.
Result<std::unique_ptr<BridgeShell>> open_bridge_shell(BridgeOptions options);

// For `tarnik --bridge [HOST:PORT]`.
Result<std::unique_ptr<WindowShell>> make_bridge_shell(const std::string& host_port, AssetLookup assets = {},
                                                       PagePolicy policy = {});

}  // namespace tarnik
