/*
 * Runs the desktop's windows on GTK and WebKitGTK: GtkShell owns one ShellWindow per label, each
 * pairing a top-level window with a web view that loads the built-in assets. A page's message
 * enters at on_message, which takes it as bytes for a later call, carries it out from the
 * operations table, or passes it to the IPC handler; a PendingReply keeps the way back open until
 * the answer is settled. Events go the other way, as scripts evaluated in the pages. Work on other
 * threads comes back through post, because windows and script values belong to the main loop's
 * thread. make_gtk_shell starts GTK and calls init, which builds the windows, and run then turns
 * the loop until exit.
 */
#include "platform/shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/ipc_json.h"
#include "common/fatal.h"
#include "common/log.h"
#include "platform/media/media_bridge.h"
#include "platform/media/page_shim.h"
#include "platform/shell/gtk/downloads.h"
#include "platform/shell/gtk/shell_open.h"
#include "platform/shell/gtk/window_policy.h"
#include "platform/shell/page_interface.h"
#include "platform/shell/page_messages.h"
#include "platform/shell/shell_ops.h"
#include "platform/shell/updater/updater.h"

namespace tarnik {

namespace {

// Answers of the shell's own operations and plug-ins, assembled here as JSON values.
using OpReplyFn = std::function<void(Result<Json>)>;
// Must equal the detail after "::" in the signal name that create_window connects on_message to;
// with the two apart, the page's messages would find no handler and stay unanswered.
constexpr std::string_view kHandlerName = "tarnik";
// One event name serves all stages of an update download; the payload's "event" field tells them
// apart as Started, Progress or Finished.
constexpr std::string_view kDownloadEvent = "updater://download";
constexpr std::string_view kNotificationFailed = "Cannot show the notification";
constexpr std::string_view kBadRequest = "Invalid request";
// Counted in the widget's own coordinates from each border: at x = 4.9 the pointer is on the left
// edge, at x = 5 it is inside the page.
constexpr int kResizeMargin = 5;
// Memory: a process of the web engine starts freeing its caches at a third of its limit and
// collects garbage hard at half of it. The defaults, a fifth of the machine's memory, let a
// window that stays open for weeks grow far beyond what one page of ours needs; these are
// about twice what the main page uses.
constexpr guint kWebProcessMemoryLimitMb = 256;
constexpr guint kNetworkProcessMemoryLimitMb = 64;

// A view that has loaded nothing yet has a null address, so null is answered with false instead of
// being read as text.
bool is_local_uri(const char* uri) { return uri && is_own_page(uri); }

// The reply frame of the page interface: {"id":N,"ok":true,"value":…} or {"id":N,"ok":false,"error":"…"}.
std::string reply_text(const Json& id, const Result<Json>& r) {
    Json frame = r ? Json{{"id", id}, {"ok", true}, {"value", *r}} : Json{{"id", id}, {"ok", false}, {"error", r.error()}};
    // Written without indentation and with non-ASCII characters escaped. The replace handler puts
    // a substitute for invalid UTF-8, where the default one would throw, so bad bytes in a value
    // or an error text still lead to an answer.
    return frame.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The same frame around a command's value, which arrives as finished JSON text: pasting it
// keeps the field order of records that a parse and re-dump would sort.
std::string reply_text(const Json& id, const Result<JsonText>& r) {
    // Errors take the other overload because their text needs JSON escaping. A success is pasted
    // as it is, so it must already be one complete JSON value: id 7 with the text [1,2] gives
    // {"id":7,"ok":true,"value":[1,2]}.
    if (!r) return reply_text(id, Result<Json>(fail(r.error())));
    return "{\"id\":" + id.dump() + ",\"ok\":true,\"value\":" + r->text + "}";
}

// Reads the program's arguments from /proc, where each one ends with a zero byte: "app\0--x\0"
// gives {"app", "--x"}, and an empty argument is kept as an empty string. An unreadable file gives
// an empty list, on which restart does nothing.
std::vector<std::string> own_argv() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::string cur;
    for (char c : all) {
        if (c == '\0') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

// Holds one reference to the reply and one to its script context, taken by whoever creates it.
// There is no destructor and settle gives both references up, so each message must be settled
// exactly once: a second call would use released objects, and without one the page's promise stays
// open. It must be settled on the main loop's thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    // Answers the page's message with `value`, then lets go of it and of the reply.
    void settle(JSCValue* value) {
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    void settle_null() { settle(jsc_value_new_null(context)); }
    void settle_text(const std::string& text) { settle(jsc_value_new_string(context, text.c_str())); }
};

class GtkShell;

// One file a page is saving, from the engine's first word about it to its end.
struct DownloadState {
    GtkShell* shell = nullptr;
    std::string label;      // the window whose page started it: that page hears how it went
    std::string file_name;  // the name it gets (or was to get)
    std::filesystem::path path;
    std::string error;      // set when the save failed or was stopped here
    bool failed = false;
};

// The signal handlers get a plain pointer to this record as their data, so it lives behind a
// unique_ptr in the shell's window map and is not moved or copied. The widgets are GTK's: the view
// belongs to the window that contains it, and dropping the record destroys neither.
struct ShellWindow {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // True for the main window alone: closing it hides it, and its page goes on running.
    bool hide_on_close = false;
    bool resizable = true;
    // Set by the back end (the main window's handler); answers true to keep the window open.
    std::function<bool()> close_handler;
    // Serial number from the shell's counter. The window map is ordered by label, so window_labels
    // needs this to restore the order of opening.
    std::uint64_t created = 0;
    // The last primary-button press in the page: a drag that the page asks for starts from it.
    guint press_button = 0;
    // Screen coordinates, not those of the page, because GTK's move and resize drags start from a
    // position on the screen.
    gint press_x = 0, press_y = 0;
    guint32 press_time = 0;
    // The bytes of a call the page sends ahead of it, piece by piece.
    BytesPieces pieces;
    // The page's calls and meetings through the call engine, made on its first request.
    std::unique_ptr<media::MediaBridge> media;
    // Received pictures waiting for the main loop: beyond a few, new ones are dropped rather
    // than queued, so a busy window shows fresh pictures late instead of old ones ever later.
    std::shared_ptr<std::atomic<int>> frames_waiting = std::make_shared<std::atomic<int>>(0);
};

// The window map has no lock. emit, emit_to and call_page_hook look their windows up inside a
// posted job, so the updater's worker thread can use emit_to; show_window, open_window, has_window
// and the others that touch the map directly need the main loop's thread.
class GtkShell final : public WindowShell {
public:
    GtkShell(const GeneratedContext& ctx, GtkShellOptions options)
        : ctx_(ctx),
          options_(std::move(options)),
          argv_(own_argv()),
          updater_(std::make_shared<updater::Updater>(ctx.manifest.plugins.updater, ctx.package.version,
                                                       updater::current_platform(), updater::soup_https_get(),
                                                       updater::replace_executable_installer())) {
        // Read at the start because once the program's file has been replaced on disk, this link
        // can name the old file with " (deleted)" added, which restart could not run. The
        // error_code form keeps a failure from throwing; exe_ is then empty and restart returns
        // without doing anything.
        std::error_code ec;
        exe_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    }

    // Destroying a widget sends no delete-event, so on_delete does not run here and cannot erase
    // from the map during the loop. The web context is released after the views that use it. It
    // can still be null when init did not get far, hence the test.
    ~GtkShell() override {
        for (auto& [label, w] : windows_) {
            if (w->window) gtk_widget_destroy(w->window);
        }
        if (notify_is_initted()) notify_uninit();
        if (web_context_) g_object_unref(web_context_);
    }

    // Must run once, after GTK is initialised and before run. The web context, its scheme and the
    // call engine have to be settled before the loop at the end, since create_window starts
    // loading a page straight away and reads all three.
    Status init() {
        auto data = options_.data_dir / "webview";
        auto cache = options_.data_dir / "webview-cache";
        // The network process's pressure settings must be set before it is started.
        WebKitMemoryPressureSettings* network_pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(network_pressure, kNetworkProcessMemoryLimitMb);
        // This call names no manager: the setting holds for the network process of the whole
        // program, unlike the web processes' limit below, which is handed to one context.
        webkit_website_data_manager_set_memory_pressure_settings(network_pressure);
        webkit_memory_pressure_settings_free(network_pressure);
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitMemoryPressureSettings* web_pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(web_pressure, kWebProcessMemoryLimitMb);
        // Both properties can be given only while the context is constructed, which is why it is
        // built with g_object_new. The context keeps what it needs of them, so the local settings
        // and the manager reference are let go right after.
        web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                       "memory-pressure-settings", web_pressure, nullptr));
        webkit_memory_pressure_settings_free(web_pressure);
        g_object_unref(manager);
        // All our pages come from memory and none is ever navigated back to: the caches that
        // speed up browsing among many sites only hold memory here.
        webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(web_context_, std::string(kAssetScheme).c_str(), &GtkShell::on_scheme,
                                               this, nullptr);
        auto* security = webkit_web_context_get_security_manager(web_context_);
        // Treating the scheme as secure gives its pages the features that browsers keep for secure
        // origins, microphone and camera capture among them. The CORS registration lets the scheme
        // be the target of cross-origin style requests, which the engine refuses for schemes it
        // does not know.
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
        // The signal belongs to the context, so this one connection covers the downloads of every
        // window; on_download_started finds out which window it was from the view.
        g_signal_connect(web_context_, "download-started", G_CALLBACK(&GtkShell::on_download_started), this);

        // Notifications degrade quietly without a notification service.
        notify_init(ctx_.manifest.identifier.c_str());

        const auto& icon = ctx_.default_icon;
        // The pixbuf uses the buffer it is given without copying it and frees it through the
        // callback, so it gets a copy of its own and the context's icon stays untouched. Rows are
        // packed with four bytes a pixel: a 32 pixel wide icon has a row length of 128, and the
        // data must hold width * height * 4 bytes.
        auto* pixels = static_cast<guchar*>(g_memdup2(icon.rgba.data(), icon.rgba.size()));
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                     icon.width * 4,
                                                     [](guchar* p, gpointer) { g_free(p); }, nullptr);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);

        if (options_.call_engine) {
            if (auto ok = media::engine_available(); ok) {
                media_devices_ = options_.call_engine;
            } else {
                log::app().warn("calls in the window: {}", ok.error());
            }
        }

        // Built in the manifest's order, which also sets their serial numbers. A window listed
        // before the main one finds no main view to share and gets a web process of its own.
        for (const auto& config : ctx_.manifest.windows) create_window(config);
        return {};
    }

    // The operations this shell carries out, in the operation table's order.
    static std::vector<std::string_view> operation_names() { return operations().names(); }

    // WindowShell
    void set_ipc_handler(IpcHandler* handler) override { handler_ = handler; }

    // The setup job is queued first and runs once gtk_main is turning, so it already works inside
    // the loop. It sits on the heap because it outlives this frame's hands on it: the destroy
    // callback deletes it after its single run. An empty function is skipped, a failing one ends
    // the program, and the return value is the code given to exit, or 0 if the loop ended without
    // one.
    int run(std::function<Status()> setup) override {
        auto* job = new std::function<Status()>(std::move(setup));
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
            auto* fn = static_cast<std::function<Status()>*>(p);
            if (*fn) {
                auto ok = (*fn)();
                if (!ok) fatal_stop("error while running setup: " + ok.error());
            }
            return G_SOURCE_REMOVE;
        }, job, [](gpointer p) { delete static_cast<std::function<Status()>*>(p); });
        gtk_main();
        return exit_code_.load();
    }

    // Called on the main loop's thread, the function runs at once, before post returns; called
    // from another thread while the loop runs, it is queued and runs there later. Callers must be
    // right in both cases, so a job should not count on the caller having finished, nor the caller
    // on the job still waiting. The heap copy is deleted after the run.
    void post(std::function<void()> fn) override {
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        }, new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    bool has_window(const std::string& label) override { return windows_.count(label) > 0; }

    // A label without a window is ignored here, as it is when hiding, focusing or minimizing:
    // callers may hold the label of a window that has been closed meanwhile.
    void show_window(const std::string& label) override {
        if (auto* w = find(label)) gtk_widget_show_all(w->window);
    }
    void hide_window(const std::string& label) override {
        if (auto* w = find(label)) gtk_widget_hide(w->window);
    }
    void focus_window(const std::string& label) override {
        if (auto* w = find(label)) {
            // Presenting raises the window, or shows it if it was hidden; the grab then puts the
            // keyboard into the page rather than on the window itself.
            gtk_window_present(GTK_WINDOW(w->window));
            gtk_widget_grab_focus(GTK_WIDGET(w->view));
        }
    }
    void call_page_hook(const std::string& label, const std::string& hook, const std::string& argument) override {
        // Goes through the same frame and script as events do, so the hook reaches the page
        // through its own interface and is dropped if the window is gone when the job runs.
        eval_in(label, deliver_script(page_hook_frame(hook, argument)));
    }

    void minimize_window(const std::string& label) override {
        if (auto* w = find(label)) gtk_window_iconify(GTK_WINDOW(w->window));
    }
    std::optional<bool> is_window_visible(const std::string& label) override {
        auto* w = find(label);
        // No window is told apart from a hidden one: the first gives an empty optional, the second
        // false.
        if (!w) return std::nullopt;
        return gtk_widget_get_visible(w->window) != FALSE;
    }
    std::vector<std::string> window_labels() override {
        // Sorted by serial number since the map iterates by label: with "b" opened before "a", the
        // map yields a, b and this returns b, a.
        std::vector<const ShellWindow*> all;
        for (const auto& [label, w] : windows_) all.push_back(w.get());
        std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->created < b->created; });
        std::vector<std::string> labels;
        for (const auto* w : all) labels.push_back(w->label);
        return labels;
    }
    Status open_window(const WindowSpec& spec) override {
        // The label must be new: emplace keeps an existing entry and would discard the record just
        // built, while the new window's signals still point to it.
        if (spec.label.empty() || windows_.count(spec.label)) return fail(std::string(kWindowExists));
        // Only the part before the query names an asset: "chat.html?id=5" is looked up as
        // "/chat.html". Without a '?', find gives npos and substr keeps the whole name. Checking
        // first means that no window opens on a page that is not there.
        if (!ctx_.assets->find("/" + spec.page.substr(0, spec.page.find('?')))) return fail(std::string(kAssetNotFound));
        WindowConfig config;
        config.label = spec.label;
        config.url = spec.page;
        config.title = spec.title;
        config.width = spec.width;
        config.height = spec.height;
        config.min_width = spec.min_width;
        config.min_height = spec.min_height;
        config.resizable = spec.resizable;
        config.decorations = spec.decorations;
        config.visible = true;
        create_window(config);
        return {};
    }
    void set_close_handler(const std::string& label, std::function<bool()> handler) override {
        if (auto* w = find(label)) w->close_handler = std::move(handler);
    }

    void exit(int code) override {
        // Stored before the loop is told to quit, because run reads the code as soon as gtk_main
        // returns.
        exit_code_ = code;
        post([] { gtk_main_quit(); });
    }

    void emit(const std::string& event, const Json& payload) override {
        // The payload becomes text before the job is posted, so the caller's JSON need not outlive
        // this call, and all windows get the same script, the one that caused the event included.
        auto script = dispatch_script(event, payload);
        post([this, script] {
            for (auto& [label, w] : windows_) evaluate(w.get(), script);
        });
    }

    void emit_to(const std::string& window, const std::string& event, const Json& payload) override {
        eval_in(window, dispatch_script(event, payload));
    }

private:
    // The pointer is good until that window closes. Jobs that may run later therefore carry the
    // label and look it up again instead of keeping the pointer.
    ShellWindow* find(const std::string& label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    // Frames reach the page through its interface, as the bridge's do over its socket. Only
    // frames that the shell itself built are evaluated here, never text from elsewhere.
    static std::string deliver_script(const std::string& frame) {
        // The guard in front turns the script into a no-op in a document where the page interface
        // is not there, instead of a script error.
        return "window.__TARNIK__&&window.__TARNIK__.__deliver(" + frame + ");";
    }

    static std::string dispatch_script(const std::string& event, const Json& payload) {
        Json frame{{"event", event}, {"payload", payload}};
        return deliver_script(frame.dump(-1, ' ', true, Json::error_handler_t::replace));
    }

    void eval_in(const std::string& label, std::string script) {
        post([this, label, script = std::move(script)] {
            if (auto* w = find(label)) evaluate(w, script);
        });
    }

    static void evaluate(ShellWindow* w, const std::string& script) {
        // The length is passed along, so the engine need not look for the end of the text. No
        // callback is given: the script's result is not collected, and an error it throws is not
        // reported back here.
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // Builds one window from the inside out: content manager with handlers and scripts, settings,
    // view, then the GTK window around it. The scripts must be added before the load begins, as
    // they are injected when the document starts. The label must not be in use yet; open_window
    // checks that for windows opened at run time.
    void create_window(const WindowConfig& config) {
        auto w = std::make_unique<ShellWindow>();
        w->shell = this;
        w->label = config.label;
        w->hide_on_close = config.label == kMainWindow;
        w->created = next_window_++;
        w->resizable = config.resizable;

        w->content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(
            w->content, std::string(kHandlerName).c_str(), nullptr);
        g_signal_connect(w->content, "script-message-with-reply-received::tarnik", G_CALLBACK(&GtkShell::on_message),
                         w.get());
        const std::string page_script(page_interface_script());
        // Injection at document start puts the interface in place before the page's own scripts
        // run, and the top-frame limit keeps it out of embedded frames.
        WebKitUserScript* script = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->content, script);
        webkit_user_script_unref(script);
        if (media_devices_) {
            webkit_user_content_manager_register_script_message_handler_with_reply(
                w->content, std::string(media::kMediaHandlerName).c_str(), nullptr);
            g_signal_connect(w->content,
                             ("script-message-with-reply-received::" + std::string(media::kMediaHandlerName)).c_str(),
                             G_CALLBACK(&GtkShell::on_media_message), w.get());
            const std::string shim(media::page_shim_script());
            WebKitUserScript* stand_in = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                                nullptr);
            webkit_user_content_manager_add_script(w->content, stand_in);
            webkit_user_script_unref(stand_in);
        }
        // Added after the page interface, to every window this shell creates, with the same frame
        // and timing.
        for (const auto& probe : options_.probe_scripts) {
            WebKitUserScript* extra = webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(w->content, extra);
            webkit_user_script_unref(extra);
        }

        WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
        // A build with NDEBUG offers no web inspector; other builds do.
        webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
        webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
        // Scripts cannot open windows without an action of the user; what still gets through is
        // turned down by on_create.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_enable_page_cache(settings, FALSE);
        // Our pages are text, lists and small pictures: painting them on the CPU is quick, and
        // leaving the GPU alone spares each process a GL driver (with a software renderer,
        // a whole compiler) and its buffers.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // No page of ours draws in 3D: a GL context that nothing needs cannot be asked for.
        webkit_settings_set_enable_webgl(settings, FALSE);
        // Voice messages and calls capture from the microphone and camera; whether a page may
        // is decided per request (on_permission_request).
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_webrtc(settings, TRUE);
        // Replaces the real camera and microphone with the engine's artificial ones, so that
        // capture works on a machine that has neither.
        if (options_.stand_in_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

        // Further windows (detached chats) share the main window's web process: one engine
        // and one copy of the interface's code in memory instead of one per window.
        ShellWindow* main = config.label == kMainWindow ? nullptr : find(std::string(kMainWindow));
        // A related view takes its web context from the main view, so none is passed here. The
        // main window itself, and any window made while there is no main window, goes the other
        // way and names the context.
        if (main && main->view) {
            w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->view,
                                                   "user-content-manager", w->content, "settings", settings, nullptr));
        } else {
            w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                   "user-content-manager", w->content, "settings", settings, nullptr));
        }
        // The view now holds its own references to the settings and the content manager, so the
        // ones from their creation are given back. From here on w->content is valid for as long as
        // the view is.
        g_object_unref(settings);
        g_object_unref(w->content);
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), w.get());
        g_signal_connect(w->view, "create", G_CALLBACK(&GtkShell::on_create), nullptr);
        g_signal_connect(w->view, "permission-request", G_CALLBACK(&GtkShell::on_permission_request), nullptr);
        g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), w.get());
        gtk_widget_add_events(GTK_WIDGET(w->view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
        // These handlers run before the view's own, so when on_button_press returns TRUE the press
        // goes no further and the page does not see it.
        g_signal_connect(w->view, "button-press-event", G_CALLBACK(&GtkShell::on_button_press), w.get());
        g_signal_connect(w->view, "motion-notify-event", G_CALLBACK(&GtkShell::on_motion), w.get());

        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(w->window);
        gtk_window_set_title(win, config.title.c_str());
        gtk_window_set_default_size(win, config.width, config.height);
        if (config.min_width > 0 || config.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = config.min_width;
            hints.min_height = config.min_height;
            gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_decorated(win, config.decorations);
        gtk_window_set_resizable(win, config.resizable);
        gtk_window_set_deletable(win, config.closable);
        gtk_window_set_keep_above(win, config.always_on_top);
        gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
        gtk_window_set_accept_focus(win, config.focusable);
        gtk_window_set_focus_on_map(win, config.focus);
        if (config.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkShell::on_delete), w.get());
        // Creates the underlying window even if this one stays hidden for now, so that what asks
        // for a GdkWindow, such as window.is_minimized, finds one before the first show.
        gtk_widget_realize(w->window);

        // The override replaces the address of the main window and no other. Otherwise the
        // configured page is appended to our origin, query included: "chat.html?id=5" becomes the
        // origin followed by "/chat.html?id=5".
        std::string url = config.label == kMainWindow && !options_.main_url_override.empty()
                              ? options_.main_url_override
                              : std::string(kOwnOrigin) + "/" + config.url;
        webkit_web_view_load_uri(w->view, url.c_str());
        gtk_widget_show(GTK_WIDGET(w->view));
        // The view is marked as shown in either case. A window that is not visible still loads its
        // page and can appear later through show_window.
        if (config.visible) gtk_widget_show_all(w->window);
        // Moving the unique_ptr leaves the record where it is, so the pointers given to the
        // signals above stay valid. Until this line find does not know the window.
        windows_.emplace(config.label, std::move(w));
    }

    // The built-in assets under tarnik://localhost/…; everything else is not found.
    static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        // The address is judged as well as the path, so a matching path is not enough if the
        // address is not one of ours. The path comes without the query, which is how
        // "/chat.html?id=5" finds the entry "/chat.html".
        const AssetEntry* entry = is_local_uri(uri) && path ? self->ctx_.assets->find(path) : nullptr;
        Result<std::string> bytes = entry ? asset_bytes(*entry) : fail(std::string(kAssetNotFound));
        if (!bytes) {
            // An entry whose bytes cannot be produced leaves by the same door as an unknown path:
            // the page sees a failed load with the error's text. The request makes its own copy of
            // the error.
            GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, bytes.error().c_str());
            webkit_uri_scheme_request_finish_error(request, err);
            g_error_free(err);
            return;
        }
        auto size = static_cast<gint64>(bytes->size());
        // Copies the data, because the engine may read the stream after this handler has returned
        // and `bytes` is gone. Each unref below gives up the local hold only: the stream keeps the
        // bytes, the response keeps the stream.
        GBytes* gbytes = g_bytes_new(bytes->data(), bytes->size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
        g_bytes_unref(gbytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        g_object_unref(stream);
        std::string type(entry->content_type);
        // Text is declared as UTF-8 so that the engine does not have to guess: "text/css" becomes
        // "text/css; charset=utf-8", while "image/png" stays as it is.
        if (type.rfind("text/", 0) == 0 || type == "image/svg+xml") type += "; charset=utf-8";
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOwnOrigin).c_str());
        // Compared with the entry's own type, since `type` may carry the charset by now and would
        // no longer be equal. The policy is worked out for this one page and sent with it; other
        // assets go without.
        if (entry->content_type == "text/html") {
            auto csp = content_security_policy(*self->ctx_.assets, entry->path);
            soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // Pages stay on our own scheme: no navigation elsewhere (a dropped file, a link), no new
    // windows. Links for the outside world go through shell-open (window_policy.h).
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        // Other decisions, such as those about a response, return FALSE and are left to the
        // engine. The two kinds judged here are settled in every branch below, as the TRUE at the
        // end promises.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        auto* w = static_cast<ShellWindow*>(data);
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        NavigationRequest request;
        request.uri = uri ? uri : "";
        request.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        request.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        switch (decide_navigation(request)) {
        case NavigationVerdict::load:
            webkit_policy_decision_use(decision);
            break;
        case NavigationVerdict::save_as_file:
            // Turns the navigation into a download, which then comes back through the context's
            // download-started signal and the handlers connected there.
            webkit_policy_decision_download(decision);
            break;
        case NavigationVerdict::hand_to_system: {
            webkit_policy_decision_ignore(decision);
            // Out of the engine's signal before a program is started.
            auto* self = w->shell;
            // The target is copied into the job, because the address belongs to the engine's
            // request and may not outlive this handler.
            self->post([self, target = std::string(request.uri)] {
                if (auto ok = self->open_outside(target); !ok) log::app().warn("a link was not opened: {}", ok.error());
            });
            break;
        }
        case NavigationVerdict::refuse:
            log::app().warn(request.new_window ? "a page's new window refused"
                                               : "navigation away from the built-in pages refused");
            webkit_policy_decision_ignore(decision);
            break;
        }
        return TRUE;
    }

    // What window.open asks for (it does not pass the new-window decision above): never a
    // window, windows are ours to make.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        log::app().warn("a page's new window refused");
        return nullptr;
    }

    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
        // Requests that are not about media capture keep this kind and still go through
        // grant_permission, so one rule decides them all. Sharing the screen arrives as a media
        // request too and is told apart by the display test.
        PermissionKind kind = PermissionKind::other;
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
            kind = webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))
                       ? PermissionKind::screen
                       : PermissionKind::camera_or_microphone;
        }
        const char* uri = webkit_web_view_get_uri(view);
        // The answer depends on the page showing at this moment; a view without an address is
        // judged as an empty one. Returning TRUE tells the engine that the request was settled
        // here.
        if (grant_permission(kind, uri ? uri : "")) {
            webkit_permission_request_allow(request);
        } else {
            log::app().info("a page's permission request refused");
            webkit_permission_request_deny(request);
        }
        return TRUE;
    }

    // Links that passed the page's own rules still pass the shell-open plug-in's.
    Status open_outside(const std::string& target) {
        // Serves both the shell.open operation and links clicked in a page, so the same settings
        // bind both. The order counts: a disabled plug-in refuses before the target is looked at.
        const auto& settings = ctx_.manifest.plugins.shell_open;
        if (!settings.enabled) return fail(policy_refusal("shell.open"));
        if (!options_.system_opener) return shell_open(target, settings.pattern);
        // A replacement opener receives the target alone, so the pattern has to be checked before
        // it is called; shell_open gets the pattern along with the target.
        TARNIK_TRY(check_open_target(target, settings.pattern));
        return options_.system_opener(target);
    }

    // Downloads: what our pages save (blob: addresses of their own) goes to the user's download
    // folder under a claimed name; the page that started it hears where it went.
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        auto* state = new DownloadState;
        state->shell = self;
        state->label = self->label_of(webkit_download_get_web_view(download));
        // Ties the state to the download object: it is deleted when the download itself goes, so
        // the three handlers below can use it for as long as signals arrive.
        g_object_set_data_full(G_OBJECT(download), "tarnik-download", state,
                               [](gpointer p) { delete static_cast<DownloadState*>(p); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkShell::on_download_destination), state);
        g_signal_connect(download, "failed", G_CALLBACK(&GtkShell::on_download_failed), state);
        g_signal_connect(download, "finished", G_CALLBACK(&GtkShell::on_download_finished), state);
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        // Checked after the handlers are connected, so that a refused download still ends in
        // on_download_failed and the page hears of it. The error text is set before the cancel,
        // because that handler keeps a text it finds.
        if (!uri || !(is_own_blob(uri) || is_own_page(uri))) {
            state->error = std::string(kDownloadCancelled);
            webkit_download_cancel(download);
        }
    }

    static gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
        auto* state = static_cast<DownloadState*>(data);
        // This may not be the final name: it is what the page is told if no file can be claimed,
        // and what claim_download_path starts from.
        state->file_name = safe_download_name(suggested ? suggested : "");
        auto folder = download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
        auto claimed = claim_download_path(folder, state->file_name);
        if (!claimed) {
            // Keeps the reason the claim failed; without it the page would read that the download
            // was cancelled, which is what the cancel below looks like to the failure handler.
            state->error = claimed.error();
            webkit_download_cancel(download);
            return TRUE;
        }
        state->path = *claimed;
        // The claimed name can differ from the cleaned one: when "report.txt" is taken, the file
        // and the name told to the page are "report (1).txt".
        state->file_name = claimed->filename().string();
        // The empty file just claimed is ours to replace; nothing else is.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, claimed->c_str());
        return TRUE;
    }

    static void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
        auto* state = static_cast<DownloadState*>(data);
        state->failed = true;
        // A text already there was set by this shell before it cancelled and says more than the
        // engine's error, which would merely be the cancellation. Otherwise the engine's code is
        // mapped to one of the fixed texts, with "interrupted" for whatever is neither a
        // destination error nor a cancel.
        if (state->error.empty()) {
            if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
                state->error = std::string(kDownloadNotWritten);
            } else if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
                state->error = std::string(kDownloadCancelled);
            } else {
                state->error = std::string(kDownloadInterrupted);
            }
        }
        // The claimed name is given back unless the engine left something in it.
        std::error_code ec;
        // An empty path means that no file was claimed, so there is nothing to give back. The
        // error_code overloads do not throw on a file system error, which must not happen inside a
        // C callback; a failed file_size returns the largest value rather than 0, so the file then
        // stays.
        if (!state->path.empty() && std::filesystem::is_regular_file(state->path, ec) &&
            std::filesystem::file_size(state->path, ec) == 0) {
            std::filesystem::remove(state->path, ec);
        }
        log::app().warn("a download failed: {}", state->error);
        // fileName is empty when the download was stopped before it got to choosing a name.
        state->shell->tell_page(state->label, std::string(kDownloadFailedEvent),
                                Json{{"fileName", state->file_name}, {"error", state->error}});
    }

    // Comes after "failed" too; only a save that went through is announced here.
    static void on_download_finished(WebKitDownload*, gpointer data) {
        auto* state = static_cast<DownloadState*>(data);
        if (state->failed) return;
        log::app().info("a download was saved");
        state->shell->tell_page(state->label, std::string(kDownloadFinishedEvent),
                                Json{{"fileName", state->file_name}, {"path", state->path.string()}});
    }

    // Finds the window a view belongs to by comparing pointers. A null view, which a download
    // without a page has, matches none, and the main window's label is returned so that someone
    // hears the outcome.
    std::string label_of(WebKitWebView* view) const {
        for (const auto& [label, w] : windows_) {
            if (w->view == view) return label;
        }
        return std::string(kMainWindow);
    }

    // To the window that asked; when it has been closed meanwhile, the main window hears it.
    void tell_page(const std::string& label, const std::string& event, const Json& payload) {
        emit_to(windows_.count(label) ? label : std::string(kMainWindow), event, payload);
    }

    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        // The back end is asked first and can keep the window open before the hide rule is
        // considered. TRUE stops GTK's own handling of the close; FALSE at the end lets GTK
        // destroy the window.
        if (w->close_handler && w->close_handler()) return TRUE;
        if (w->hide_on_close) {
            gtk_widget_hide(widget);
            return TRUE;
        }
        auto* self = w->shell;
        // Shell and label are copied out of the record because the job erases that record, and on
        // this thread post runs it before returning: w must not be used after the next line. The
        // widget is not destroyed here, since GTK does that once FALSE is returned.
        std::string label = w->label;
        self->post([self, label] { self->windows_.erase(label); });
        return FALSE;
    }

    // Names the edge or corner a point lies on. With `found` false the returned value means
    // nothing, so callers must test it first. In an 800 by 600 widget, (3, 2) is the north-west
    // corner, (797, 300) the east edge, and x = 795 is not yet on the right edge.
    static GdkWindowEdge edge_at(GtkWidget* widget, double x, double y, bool& found) {
        int wdt = gtk_widget_get_allocated_width(widget), hgt = gtk_widget_get_allocated_height(widget);
        bool left = x < kResizeMargin, right = x > wdt - kResizeMargin;
        bool top = y < kResizeMargin, bottom = y > hgt - kResizeMargin;
        found = left || right || top || bottom;
        // Corners come before sides, because a point in a corner satisfies both side tests and
        // would otherwise resize in one direction only.
        if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
        if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
        if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
        if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
        if (top) return GDK_WINDOW_EDGE_NORTH;
        if (bottom) return GDK_WINDOW_EDGE_SOUTH;
        if (left) return GDK_WINDOW_EDGE_WEST;
        return GDK_WINDOW_EDGE_EAST;
    }

    // Decorated windows have resize borders from the window manager, and a maximized one has no
    // edge to pull, so both are left out. The state is asked anew each time because it can change
    // while the window is open.
    static bool can_resize_by_edges(ShellWindow* w) {
        return w->resizable && !gtk_window_get_decorated(GTK_WINDOW(w->window)) &&
               !gtk_window_is_maximized(GTK_WINDOW(w->window));
    }

    // A frameless window still resizes from its edges: a press within a few pixels of the
    // border starts a resize instead of reaching the page.
    static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        // A double click also arrives as an event of its own type after the plain presses; leaving
        // those out keeps the remembered press a real one.
        if (event->type != GDK_BUTTON_PRESS) return FALSE;
        // Whichever button it was is remembered, not just the first: window.start_dragging and
        // window.start_resize_dragging run later, on a message from the page, and hand these four
        // values to GTK as the press that began the drag.
        w->press_button = event->button;
        w->press_x = static_cast<gint>(event->x_root);
        w->press_y = static_cast<gint>(event->y_root);
        w->press_time = event->time;
        if (event->button == 1 && can_resize_by_edges(w)) {
            bool found = false;
            auto edge = edge_at(widget, event->x, event->y, found);
            if (found) {
                // The window manager takes over the pointer from here. TRUE keeps the press from
                // the page, which would otherwise react to a click that was meant for the border.
                gtk_window_begin_resize_drag(GTK_WINDOW(w->window), edge, 1, w->press_x, w->press_y, event->time);
                return TRUE;
            }
        }
        return FALSE;
    }

    static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        if (!can_resize_by_edges(w)) return FALSE;
        bool found = false;
        auto edge = edge_at(widget, event->x, event->y, found);
        if (!found) return FALSE;
        // Indexed by the GdkWindowEdge value, so the order must follow that enumeration:
        // north-west is 0, east is 4, south-east is 7.
        static const char* names[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                      "e-resize",  "sw-resize", "s-resize", "se-resize"};
        GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), names[edge]);
        gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
        if (cursor) g_object_unref(cursor);
        // FALSE even after the cursor was changed, so the page still gets the movement.
        return FALSE;
    }

    // Sorts a page's message in a fixed order: error report, piece of bytes, then a call, whose
    // arguments are put together before it is judged as a shell operation or passed to the back
    // end. Each path settles the reply once and returns TRUE, which tells the engine that the
    // reply is taken care of.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        auto* self = w->shell;
        // The engine lends the reply and the context for the length of this handler, but an answer
        // may come much later, so both are referenced. The shared pointer is needed because the
        // callbacks that carry it have to be copyable.
        auto pending = std::make_shared<PendingReply>(PendingReply{webkit_script_message_reply_ref(reply),
                                                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
        // {"id":N,"cmd":"name","args":{…}} or, for raw bytes, {"id":N,"cmd":"name","bytes":[…]}
        Json request;
        // A parsed object holds one value per key, so names repeated inside args would go
        // unnoticed. They are noted apart and travel with the call to the back end.
        std::vector<std::string> duplicate_keys;
        // A message that is not an object, or whose text does not parse, leaves the request null;
        // the is_object tests below then turn it into a refusal with a null id.
        if (jsc_value_is_object(value)) {
            char* raw = jsc_value_to_json(value, 0);
            if (raw) {
                if (auto parsed = parse_json_noting_duplicates(raw)) {
                    request = std::move(parsed->value);
                    duplicate_keys = parsed->duplicates_under("/args");
                }
            }
            g_free(raw);
        }
        // A script error the page reports: logged, answered with nothing.
        if (auto report = page_error_text(request)) {
            log_page_error(*report);
            pending->settle_null();
            return TRUE;
        }
        // A piece of the bytes of a call to come: taken with null, or the call refused at once.
        if (BytesPieces::is_piece(request)) {
            if (auto refused = w->pieces.take(request)) {
                log::app().warn("bytes of a page call refused: {}", *refused);
                // "piece" carries the id of the call the bytes belong to, so the refusal is
                // addressed to that call and the page can fail it without sending the rest.
                const Json call = request["piece"].is_number_integer() ? request["piece"] : Json(nullptr);
                pending->settle_text(reply_text(call, Result<Json>(fail(std::string(kBadRequest)))));
            } else {
                pending->settle_null();
            }
            return TRUE;
        }
        // The id is echoed as it came if it is an integer; "7" as text, or none at all, gives
        // null, and the call is still answered.
        Json id = request.is_object() && request.contains("id") && request["id"].is_number_integer() ? request["id"]
                                                                                                      : Json(nullptr);
        // Answers may be produced on a worker thread, while the reply and its context belong to
        // the main loop. Going through post here means that no handler has to care which thread it
        // answers from.
        auto deliver = [self, pending](std::string text) {
            self->post([pending, text = std::move(text)] { pending->settle_text(text); });
        };
        OpReplyFn answer = [deliver, id](Result<Json> r) { deliver(reply_text(id, r)); };
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            answer(fail(std::string(kBadRequest)));
            return TRUE;
        }
        std::string cmd = request["cmd"].get<std::string>();
        bool bytes_payload = false;
        Json args = Json::object();
        if (request.contains("pieces")) {
            // The bytes came ahead in pieces: the whole of them, or the call is refused.
            const Json& size = request["pieces"];
            std::optional<std::vector<std::uint8_t>> gathered;
            // A total that is negative, fractional or missing, or a call without an integer id,
            // skips the gathering and is refused just below like an incomplete one.
            if (size.is_number_unsigned() && id.is_number_integer()) {
                gathered = w->pieces.finish(id.get<std::int64_t>(), size.get<std::size_t>());
            }
            const bool keyed = request.contains("bytes_key");
            if (!gathered || (keyed && (!request["bytes_key"].is_string() || !request.contains("args") ||
                                        !request["args"].is_object()))) {
                answer(fail(std::string(kBadRequest)));
                return TRUE;
            }
            // With a key, the bytes become one argument among others: bytes_key "data" and args
            // {"name":"a"} give an object with name and data. Without one, the bytes are the whole
            // of the arguments, and bytes_payload tells the back end so.
            if (keyed) {
                args = std::move(request["args"]);
                args[request["bytes_key"].get<std::string>()] = Json::binary(std::move(*gathered));
            } else {
                args = Json::binary(std::move(*gathered));
                bytes_payload = true;
            }
        } else if (request.contains("bytes") && request["bytes"].is_array()) {
            Json::binary_t bytes;
            for (const auto& b : request["bytes"]) {
                // One element that is not a byte, such as 256, -1 or 1.5, refuses the whole call
                // rather than passing on a shortened array.
                if (!b.is_number_unsigned() || b.get<unsigned>() > 255) {
                    answer(fail(std::string(kBadRequest)));
                    return TRUE;
                }
                bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
            }
            args = Json::binary(std::move(bytes));
            bytes_payload = true;
        } else if (request.contains("args") && request["args"].is_object()) {
            // If args is missing or is not an object, the empty object made above stays, and the
            // call goes on with no arguments.
            args = request["args"];
        }
        // Taken from what the view shows now, not from anything the message says about itself.
        bool local = is_local_uri(webkit_web_view_get_uri(w->view));

        // The shell's and its plug-ins' own operations, under the command policy.
        if (is_shell_op(cmd)) {
            // A view into cmd without copying, so cmd must stay unmoved until the operation has
            // returned; it is moved from only further down, on the way to the back end.
            const std::string_view op = std::string_view(cmd).substr(kShellOpPrefix.size());
            // The policy is given the operation, the window's label and whether the page is ours,
            // and hands back either the function to run or the reason for a refusal. This is why
            // shell operations are looked at before the plain test for our own pages below.
            auto handler = operations().judge(self->ctx_.policy, op, w->label, local);
            if (!handler) {
                answer(fail(handler.error()));
                return TRUE;
            }
            (**handler)(OpCall{*self, w, args, answer});
            return TRUE;
        }
        if (!local) {
            answer(fail(std::string(kNotOurPage)));
            return TRUE;
        }
        // Before set_ipc_handler has been called there is no back end, and every command is
        // answered as unknown.
        if (!self->handler_) {
            answer(fail("Unknown command " + cmd));
            return TRUE;
        }
        IpcRequest call;
        call.command = std::move(cmd);
        call.args = std::move(args);
        call.bytes_payload = bytes_payload;
        call.duplicate_keys = std::move(duplicate_keys);
        call.caller = IpcCaller{w->label, std::string(kOwnOrigin), local};
        self->handler_->invoke(std::move(call), [deliver, id](Result<JsonText> r) { deliver(reply_text(id, r)); });
        return TRUE;
    }

    // A page that goes (reloaded, navigated) leaves no call behind: its connections and
    // captures end with it.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        // Only the calls are closed; the bridge stays with the window and serves the next page.
        if (event == WEBKIT_LOAD_STARTED && w->media) w->media->close_all();
    }

    // A request of the page's stand-in for RTCPeerConnection (page_shim.js), answered with
    // {"ok":true,"value":…} or {"ok":false,"error":"…"} as text. Only our own pages reach the
    // engine.
    static gboolean on_media_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        auto* self = w->shell;
        auto pending = std::make_shared<PendingReply>(PendingReply{webkit_script_message_reply_ref(reply),
                                                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
        // These frames carry no id, since each message has its own reply object to answer. Like
        // the command answers, they go through post, so the bridge may answer from another thread.
        auto answer = [self, pending](Result<Json> r) {
            Json frame = r ? Json{{"ok", true}, {"value", *r}} : Json{{"ok", false}, {"error", r.error()}};
            self->post([pending, text = frame.dump(-1, ' ', true, Json::error_handler_t::replace)] {
                pending->settle_text(text);
            });
        };
        if (!is_local_uri(webkit_web_view_get_uri(w->view))) {
            answer(fail(std::string(kNotOurPage)));
            return TRUE;
        }
        Json request;
        if (jsc_value_is_object(value)) {
            char* raw = jsc_value_to_json(value, 0);
            // Parsing without exceptions yields a discarded value for broken text, and a message
            // that is not an object leaves null; either is passed on, so the bridge's handle has
            // to judge the form of the request.
            if (raw) request = Json::parse(raw, nullptr, false);
            g_free(raw);
        }
        if (!w->media) {
            const std::string label = w->label;
            auto waiting = w->frames_waiting;
            // The callback keeps the label and a share of the counter instead of the window,
            // because an event can arrive after the window has closed; the lookup in the job then
            // finds nothing and the event is dropped.
            w->media = std::make_unique<media::MediaBridge>(*self->media_devices_, [self, label, waiting](Json event) {
                const bool frame = event.value("kind", "") == "frame";
                // Limits pictures alone: with three waiting the next one is dropped, while other
                // kinds of event pass regardless. The counter goes up before the post and down
                // when the job runs, even if the window is gone, so it does not get stuck.
                if (frame && waiting->load() >= 3) return;
                if (frame) ++*waiting;
                std::string script = std::string(media::kMediaDeliverPrefix) +
                                     event.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
                self->post([self, label, waiting, frame, script = std::move(script)] {
                    if (frame) --*waiting;
                    if (auto* target = self->find(label)) evaluate(target, script);
                });
            });
        }
        w->media->handle(request, answer);
        return TRUE;
    }

    // Runs a blocking plug-in job on its own thread; the answer returns through the loop.
    template <class Fn>
    void in_background(Fn fn) {
        // The thread is detached and nobody waits for it, so what fn captures must stay valid
        // without the caller: copies or shared pointers, not references to locals.
        std::thread(std::move(fn)).detach();
    }

    // One operation's call: the window whose page asked, the arguments and where the answer goes.
    struct OpCall {
        // The references point at on_message's locals and end when the operation returns. A
        // handler that answers later must copy the answer function and whatever else it needs, as
        // run_updater does.
        GtkShell& shell;
        ShellWindow* w;
        const Json& args;
        const OpReplyFn& answer;

        GtkWindow* win() const { return GTK_WINDOW(w->window); }
        std::string str_arg(const char* key) const {
            // A missing key and a value that is not a string both give an empty string, so
            // handlers cannot tell the two apart and treat empty as not given.
            auto it = args.find(key);
            return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
        }
    };
    using OpHandler = void (*)(const OpCall&);
    // A plug-in job off the main loop: the updater's network and disk work.
    using UpdaterJob = void (*)(updater::Updater&, updater::DownloadProgress&, const OpReplyFn&);

    static void answer_status(const OpReplyFn& answer, const Status& s) {
        s ? answer(Json(nullptr)) : answer(fail(s.error()));
    }

    // What this shell carries out, by the operation table's names.
    static const ShellOpHandlers<OpHandler>& operations() {
        // Built on first use and shared by all shells. It needs no shell object and no display, so
        // the names can be listed before GTK is started.
        static const ShellOpHandlers<OpHandler> ops{
            // application
            {"app.version", [](const OpCall& c) { c.answer(Json(to_string(c.shell.ctx_.package.version))); }},
            {"app.name", [](const OpCall& c) { c.answer(Json(c.shell.ctx_.package.name)); }},
            {"app.identifier", [](const OpCall& c) { c.answer(Json(c.shell.ctx_.manifest.identifier)); }},
            {"app.shell_version",
             [](const OpCall& c) {
                 c.answer(Json(std::string(webkit_get_major_version() ? "webkitgtk-" : "") +
                               std::to_string(webkit_get_major_version()) + "." +
                               std::to_string(webkit_get_minor_version())));
             }},
            {"app.bundle_type", [](const OpCall& c) { c.answer(Json(nullptr)); }},
            // events: listeners live in the page; emitting goes through the native side so that
            // other windows hear it
            {"event.listen", [](const OpCall& c) { c.answer(Json(nullptr)); }},
            {"event.unlisten", [](const OpCall& c) { c.answer(Json(nullptr)); }},
            {"event.emit",
             [](const OpCall& c) {
                 c.shell.emit(c.str_arg("event"), c.args.value("payload", Json(nullptr)));
                 c.answer(Json(nullptr));
             }},
            {"event.emit_to",
             [](const OpCall& c) {
                 // The page is told of success even if no window has that label; such an event is
                 // dropped when the job looks for its target.
                 c.shell.emit_to(c.str_arg("target"), c.str_arg("event"), c.args.value("payload", Json(nullptr)));
                 c.answer(Json(nullptr));
             }},
            // window controls of the page's own title bar
            {"window.close",
             [](const OpCall& c) {
                 // Sends the window a delete event, so the close handler and the main window's
                 // hiding apply as they do for a click on the close button. GTK sends it from an
                 // idle callback, which leaves the window's record intact for the answer below.
                 gtk_window_close(c.win());
                 c.answer(Json(nullptr));
             }},
            {"window.minimize",
             [](const OpCall& c) {
                 gtk_window_iconify(c.win());
                 c.answer(Json(nullptr));
             }},
            {"window.toggle_maximize", &toggle_maximize},
            {"window.internal_toggle_maximize", &toggle_maximize},
            {"window.start_dragging",
             [](const OpCall& c) {
                 ShellWindow* w = c.w;
                 // GTK needs a button, a position and a time to take over the pointer, and those
                 // come from the last press seen in this window. Before the first press there is
                 // nothing to start from.
                 if (w->press_button == 0) return c.answer(fail("no pointer press to drag from"));
                 gtk_window_begin_move_drag(c.win(), static_cast<gint>(w->press_button), w->press_x, w->press_y,
                                            w->press_time);
                 c.answer(Json(nullptr));
             }},
            {"window.start_resize_dragging",
             [](const OpCall& c) {
                 static const std::map<std::string, GdkWindowEdge> edges = {
                     {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST}, {"North", GDK_WINDOW_EDGE_NORTH},
                     {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"West", GDK_WINDOW_EDGE_WEST},
                     {"East", GDK_WINDOW_EDGE_EAST},            {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
                     {"South", GDK_WINDOW_EDGE_SOUTH},          {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}};
                 ShellWindow* w = c.w;
                 auto e = edges.find(c.str_arg("value"));
                 // An edge name outside the table and a missing press are refused alike.
                 if (e == edges.end() || w->press_button == 0) return c.answer(fail(std::string(kBadRequest)));
                 gtk_window_begin_resize_drag(c.win(), e->second, static_cast<gint>(w->press_button), w->press_x,
                                              w->press_y, w->press_time);
                 c.answer(Json(nullptr));
             }},
            {"window.is_maximized",
             [](const OpCall& c) { c.answer(Json(static_cast<bool>(gtk_window_is_maximized(c.win())))); }},
            {"window.is_visible",
             [](const OpCall& c) { c.answer(Json(static_cast<bool>(gtk_widget_get_visible(c.w->window)))); }},
            {"window.is_focused",
             [](const OpCall& c) { c.answer(Json(static_cast<bool>(gtk_window_is_active(c.win())))); }},
            {"window.is_decorated",
             [](const OpCall& c) { c.answer(Json(static_cast<bool>(gtk_window_get_decorated(c.win())))); }},
            {"window.is_resizable",
             [](const OpCall& c) { c.answer(Json(static_cast<bool>(gtk_window_get_resizable(c.win())))); }},
            {"window.is_minimized",
             [](const OpCall& c) {
                 // GTK has no getter for this on the window widget, so the state is read from the
                 // underlying GdkWindow; without one the window counts as not minimized.
                 GdkWindow* gw = gtk_widget_get_window(c.w->window);
                 bool iconified = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
                 c.answer(Json(iconified));
             }},
            {"window.title",
             [](const OpCall& c) {
                 const char* title = gtk_window_get_title(c.win());
                 c.answer(Json(std::string(title ? title : "")));
             }},
            {"window.scale_factor", [](const OpCall& c) { c.answer(Json(gtk_widget_get_scale_factor(c.w->window))); }},
            {"window.inner_size", &window_size},
            {"window.outer_size", &window_size},
            {"window.inner_position", &window_position},
            {"window.outer_position", &window_position},
            // notifications: the page never has to ask for permission
            {"notification.is_permission_granted", [](const OpCall& c) { c.answer(Json(true)); }},
            {"notification.request_permission", &permission_granted},
            {"notification.permission_state", &permission_granted},
            {"notification.check_permissions", &permission_granted},
            {"notification.notify", &notify},
            {"notification.show", &notify},
            // shell-open
            {"shell.open",
             [](const OpCall& c) {
                 auto ok = c.shell.open_outside(c.str_arg("path"));
                 answer_status(c.answer, ok);
             }},
            // updater: network and disk work off the main loop
            {"updater.check", &updater_op<&check_update>},
            {"updater.download", &updater_op<&download_update>},
            {"updater.install", &updater_op<&install_update>},
            {"updater.download_and_install", &updater_op<&download_and_install_update>},
            // process
            {"process.exit",
             [](const OpCall& c) {
                 int code = c.args.contains("code") && c.args["code"].is_number_integer() ? c.args["code"].get<int>() : 0;
                 // Answered before the exit, because a reply posted after the loop has been told
                 // to quit might not run any more.
                 c.answer(Json(nullptr));
                 c.shell.exit(code);
             }},
            {"process.restart",
             [](const OpCall& c) {
                 c.shell.restart();
                 // A successful restart replaces the process and does not come back, so reaching
                 // this line already means failure.
                 c.answer(fail("restart failed"));
             }},
        };
        return ops;
    }

    static void toggle_maximize(const OpCall& c) {
        GtkWindow* win = c.win();
        if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win); else gtk_window_maximize(win);
        c.answer(Json(nullptr));
    }

    static void window_size(const OpCall& c) {
        int wd = 0, ht = 0;
        // GTK counts in logical pixels and the page is given device pixels: 800 by 600 at a scale
        // factor of 2 is reported as 1600 by 1200.
        gtk_window_get_size(c.win(), &wd, &ht);
        int s = gtk_widget_get_scale_factor(c.w->window);
        c.answer(Json{{"width", wd * s}, {"height", ht * s}});
    }

    static void window_position(const OpCall& c) {
        int x = 0, y = 0;
        gtk_window_get_position(c.win(), &x, &y);
        c.answer(Json{{"x", x}, {"y", y}});
    }

    static void permission_granted(const OpCall& c) { c.answer(Json("granted")); }

    static void notify(const OpCall& c) {
        std::string title = c.str_arg("title");
        // A notification needs a summary, so one without a title goes out under the program's
        // name. An empty body is passed as null, meaning none.
        if (title.empty()) title = c.shell.ctx_.package.name;
        std::string body = c.str_arg("body");
        NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
        GError* err = nullptr;
        bool shown = notify_notification_show(n, &err);
        // The error object has to be freed, but its text is not passed on: the page gets one fixed
        // message whatever went wrong.
        if (err) g_error_free(err);
        g_object_unref(n);
        shown ? c.answer(Json(nullptr)) : c.answer(fail(std::string(kNotificationFailed)));
    }

    template <UpdaterJob job>
    static void updater_op(const OpCall& c) {
        // The job is a template argument, so every updater operation becomes a plain function of
        // its own that fits the table, which holds function pointers without captured state.
        c.shell.run_updater(c.w->label, c.answer, job);
    }

    // Has three outcomes: an error, a description of the update, or null when there is none. Like
    // the other updater jobs it runs on a worker thread, so it must not touch windows; its answer
    // returns through post.
    static void check_update(updater::Updater& u, updater::DownloadProgress&, const OpReplyFn& answer) {
        auto r = u.check();
        if (!r) return answer(fail(r.error()));
        answer(*r ? updater::to_json(**r) : Json(nullptr));
    }
    static void download_update(updater::Updater& u, updater::DownloadProgress& p, const OpReplyFn& answer) {
        answer_status(answer, u.download(p));
    }
    static void install_update(updater::Updater& u, updater::DownloadProgress&, const OpReplyFn& answer) {
        answer_status(answer, u.install());
    }
    static void download_and_install_update(updater::Updater& u, updater::DownloadProgress& p,
                                            const OpReplyFn& answer) {
        answer_status(answer, u.download_and_install(p));
    }

    void run_updater(const std::string& label, const OpReplyFn& answer, UpdaterJob job) {
        // The thread gets its own share of the updater, so the object lives until the job ends,
        // whatever happens to this shell's share.
        auto updater = updater_;
        auto progress = std::make_shared<updater::DownloadProgress>();
        // The progress callbacks are called from the worker thread. emit_to hands the work to the
        // main loop and looks the window up there, so closing the window during a download just
        // drops the rest. An unknown total is sent as a null contentLength.
        progress->started = [this, label](std::optional<std::uint64_t> total) {
            emit_to(label, std::string(kDownloadEvent),
                    Json{{"event", "Started"}, {"contentLength", total ? Json(*total) : Json(nullptr)}});
        };
        progress->chunk = [this, label](std::uint64_t n) {
            emit_to(label, std::string(kDownloadEvent), Json{{"event", "Progress"}, {"chunkLength", n}});
        };
        progress->finished = [this, label] {
            emit_to(label, std::string(kDownloadEvent), Json{{"event", "Finished"}});
        };
        // Everything is captured by value, the answer function too, since the one passed in is a
        // reference into the call that started the job.
        in_background([updater, progress, job, answer] { job(*updater, *progress, answer); });
    }

    // Starts the (possibly just replaced) program afresh with the same arguments.
    void restart() {
        // Without a path or arguments there is nothing to start, and the caller goes on as after a
        // failed restart.
        if (exe_.empty() || argv_.empty()) return;
        std::vector<char*> argv;
        for (auto& a : argv_) argv.push_back(a.data());
        // execv finds the end of the list by this null. The pointers before it lead into argv_,
        // which stays in place, and the first is the name the program was started under, while
        // exe_ says which file to run.
        argv.push_back(nullptr);
        ::execv(exe_.c_str(), argv.data());
    }

    // Held by reference: the context must outlive the shell, as its assets, policy and manifest
    // are read on each request.
    const GeneratedContext& ctx_;
    GtkShellOptions options_;
    std::vector<std::string> argv_;
    std::string exe_;
    // Shared with the worker threads that run updater jobs.
    std::shared_ptr<updater::Updater> updater_;
    WebKitWebContext* web_context_ = nullptr;
    // Set when the call engine is there: the pages get its stand-in and door.
    std::optional<media::MediaDevices> media_devices_;
    // Not owned; null until set_ipc_handler is called.
    IpcHandler* handler_ = nullptr;
    // Used on the main loop's thread alone. An entry appears at the end of create_window and goes
    // when on_delete lets the window close.
    std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
    std::uint64_t next_window_ = 0;
    // Atomic because exit may be called from a thread other than the one that reads the code in
    // run.
    std::atomic<int> exit_code_{0};
};

}  // namespace

std::vector<std::string_view> gtk_shell_operations() { return GtkShell::operation_names(); }

// The order is fixed: GTK first, as the windows built in init need it, then the shell, then init.
// gtk_init_check reports a missing display where gtk_init would end the program. If init fails,
// the error is returned and the shell built so far is destroyed on the way out.
Result<std::unique_ptr<WindowShell>> make_gtk_shell(const GeneratedContext& context, GtkShellOptions options) {
    if (!gtk_init_check(nullptr, nullptr)) return fail(std::string(kNoDisplay));
    auto shell = std::make_unique<GtkShell>(context, std::move(options));
    TARNIK_TRY(shell->init());
    return std::unique_ptr<WindowShell>(std::move(shell));
}

}  // namespace tarnik
