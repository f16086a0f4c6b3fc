#pragma once
// The window shell as the start-up and the commands see it. Two shells implement it: the
// desktop shell (GTK + WebKitGTK) and the headless browser bridge used by end-to-end tests.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ipc.h"
#include "common/result.h"

namespace tarnik {

// A further window of the built-in interface (a detached chat).
struct WindowSpec {
    std::string label;
    std::string page;  // built-in page with its query, e.g. "index.html?chat=12"
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool decorations = true;
};

class WindowShell : public EventSink {
public:
    // Every IPC request of a page of ours goes to this handler. Set before run().
    virtual void set_ipc_handler(IpcHandler* handler) = 0;

    // Runs the shell's main loop on the calling thread. Once the loop is ready it calls
    // `setup` once on that thread; an error from it is a fatal stop carrying its text.
    // Returns the exit code when the loop ends.
    virtual int run(std::function<Status()> setup) = 0;

    // Queues `fn` to run on the main loop (where synchronous commands and events run).
    // Safe from any thread.
    virtual void post(std::function<void()> fn) = 0;

    // Window "main" and the others, by label. Failures are ignored by the callers.
    virtual bool has_window(const std::string& label) = 0;
    virtual void show_window(const std::string& label) = 0;
    virtual void hide_window(const std::string& label) = 0;
    virtual void focus_window(const std::string& label) = 0;
    // Calls window[hook](argument) in the pages of that window when the page has put such a
    // function there (the tray's calls into the page). Only a name and a text cross: no
    // script is run in the page, which its policy would refuse under the browser bridge.
    virtual void call_page_hook(const std::string& label, const std::string& hook, const std::string& argument) = 0;
    virtual void minimize_window(const std::string& label) = 0;
    // std::nullopt when the window does not exist or cannot tell.
    virtual std::optional<bool> is_window_visible(const std::string& label) = 0;
    // Labels of the open windows, in the order they were created.
    virtual std::vector<std::string> window_labels() = 0;
    // Creates and shows a window; the error is the shell's own text.
    virtual Status open_window(const WindowSpec& spec) = 0;
    // Called on the main loop when the user asks to close that window; when it answers true
    // the window stays open. One handler per window; a later call replaces it.
    virtual void set_close_handler(const std::string& label, std::function<bool()> handler) = 0;

    // Ends the main loop; run() then returns `code`.
    virtual void exit(int code) = 0;
};

}  // namespace tarnik
