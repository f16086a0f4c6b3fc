// The desktop window's rules for what a page may do beyond running in it, with the real built
// interface in a real window: links to other sites do not move the window, a script cannot
// open a window, a link opened "in a new window" reaches the system opener only through the
// shell-open rules, what a page saves lands in the download folder under a safe free name
// and the page hears where, and of all permissions only camera and microphone are granted.
#include <optional>
#include <gtest/gtest.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "config/app_manifest.h"
#include "config/asset_table.h"
#include "platform/shell/gtk/gtk_shell.h"
#include "support/log_capture.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef Status

namespace tarnik {
namespace {

namespace fs = std::filesystem;

// Once the interface has drawn its title bar: a link away and window.open from the script, then
// three presses of the user (window.open, two links for a new window), two saves one after the
// other, the permission requests, and one report with what the page saw. The page's own state
// (a mark set before the attempts, its address) shows whether it was ever replaced.
constexpr const char* kProbe = R"JS(
(function () {
  if (window.location.search.indexOf("chat=") >= 0) return;
  var timer = setInterval(function () {
    if (!document.querySelector('[data-testid="titlebar"]') || !window.__TARNIK__) return;
    clearInterval(timer);
    var api = window.__TARNIK__;
    window.__probeMark = "still here";
    var before = window.location.href;
    var report = {};

    // One element over the whole page, pressed by the user (a real pointer click through the
    // display, asked of the test); resolves once the page has seen the click.
    function userClick(el) {
      el.style.position = "fixed";
      el.style.left = "0";
      el.style.top = "0";
      el.style.width = "100vw";
      el.style.height = "100vh";
      el.style.zIndex = "2147483647";
      el.style.display = "block";
      document.body.appendChild(el);
      return new Promise(function (resolve) {
        el.addEventListener("click", function () { setTimeout(function () { el.remove(); resolve(); }, 0); });
        api.invoke("probe_click", {});
      });
    }
    function anchor(href, attrs) {
      var a = document.createElement("a");
      a.href = href;
      for (var k in attrs) a.setAttribute(k, attrs[k]);
      return a;
    }
    function saved() {
      return new Promise(function (resolve) {
        var offs = [];
        function heard(e) {
          offs.forEach(function (off) { off(); });
          resolve({ event: e.event, payload: e.payload });
        }
        offs.push(api.listen("download-finished", heard), api.listen("download-failed", heard));
      });
    }
    function save(name, text) {
      var done = saved();
      var a = anchor(URL.createObjectURL(new Blob([text], { type: "application/octet-stream" })), { download: name });
      document.body.appendChild(a);
      a.click();
      a.remove();
      return done;
    }
    function permissions() {
      var media = navigator.mediaDevices && navigator.mediaDevices.getUserMedia
        ? navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(function (s) {
            var kinds = s.getTracks().map(function (t) { t.stop(); return t.kind; }).sort().join(",");
            return "granted:" + kinds;
          }, function (e) { return "refused:" + e.name; })
        : Promise.resolve("no media devices");
      var place = new Promise(function (resolve) {
        navigator.geolocation.getCurrentPosition(function () { resolve("granted"); },
                                                 function (e) { resolve("refused:" + e.code); });
      });
      var notes = typeof Notification === "undefined" ? Promise.resolve("no notifications")
        : Notification.requestPermission().then(function (p) { return p; });
      return Promise.all([media, place, notes]);
    }
    // A call inside the page: two peer connections over the engine's own WebRTC, the stand-in
    // camera and microphone on one side, host candidates only. What the other side gets is
    // what a call or a meeting would get.
    function call() {
      if (typeof RTCPeerConnection === "undefined") return Promise.resolve({ state: "no RTCPeerConnection" });
      var a = new RTCPeerConnection({ iceServers: [] });
      var b = new RTCPeerConnection({ iceServers: [] });
      a.onicecandidate = function (e) { if (e.candidate) b.addIceCandidate(e.candidate); };
      b.onicecandidate = function (e) { if (e.candidate) a.addIceCandidate(e.candidate); };
      var video = document.createElement("video");
      video.muted = true;
      video.autoplay = true;
      document.body.appendChild(video);
      b.ontrack = function (e) { video.srcObject = e.streams[0]; };
      var result = { state: "" };
      return navigator.mediaDevices.getUserMedia({ audio: true, video: true })
        .then(function (s) {
          s.getTracks().forEach(function (t) { a.addTrack(t, s); });
          return a.createOffer();
        })
        .then(function (offer) { return a.setLocalDescription(offer).then(function () { return b.setRemoteDescription(offer); }); })
        .then(function () { return b.createAnswer(); })
        .then(function (answer) { return b.setLocalDescription(answer).then(function () { return a.setRemoteDescription(answer); }); })
        .then(function () {
          return new Promise(function (resolve) {
            var tries = 0;
            var poll = setInterval(function () {
              tries += 1;
              b.getStats().then(function (stats) {
                var packets = 0;
                stats.forEach(function (r) { if (r.type === "inbound-rtp") packets += r.packetsReceived || 0; });
                result.state = b.connectionState;
                result.packets = packets;
                result.video_width = video.videoWidth;
                if ((b.connectionState === "connected" && packets > 0 && video.videoWidth > 0) || tries > 300) {
                  clearInterval(poll);
                  resolve();
                }
              });
            }, 100);
          });
        })
        .then(function () { a.close(); b.close(); video.remove(); return result; },
              function (e) { return { state: "failed: " + e.name + " " + e.message }; });
    }

    // A link to another site in the window itself, and window.open with and without a press.
    var away = anchor("http://example.com/elsewhere", {});
    document.body.appendChild(away);
    away.click();
    away.remove();
    report.opened_by_script = window.open("https://example.org/popup") === null ? "null" : "a window";
    var button = document.createElement("button");
    button.addEventListener("click", function () {
      report.opened_by_press = window.open("https://example.org/pressed") === null ? "null" : "a window";
    });
    userClick(button)
      // Links opened "in a new window" by the user: to the system opener, under its rules.
      .then(function () { return userClick(anchor("https://example.org/outside", { target: "_blank" })); })
      .then(function () { return userClick(anchor("tel:+15551234", { target: "_blank" })); })
      // One save after the other: a save is a navigation, and a second one would stop the first.
      .then(function () { return save("export.txt", "new content"); })
      .then(function (first) {
        report.events = [first];
        return save("../../.profile\u202Etxt.sh", "second");
      })
      .then(function (second) {
        report.events.push(second);
        return permissions();
      })
      .then(function (p) {
        report.camera_and_microphone = p[0];
        report.location = p[1];
        report.notifications = p[2];
        return call();
      })
      .then(function (c) {
        report.call = c;
        report.mark = window.__probeMark || "";
        report.same_address = window.location.href === before;
        api.invoke("probe_report", report);
      });
  }, 100);
})();
)JS";

struct ProbeHandler : IpcHandler {
    WindowShell* shell = nullptr;
    Json report;
    void invoke(IpcRequest request, ReplyFn reply) override {
        if (request.command == "get_identity") {
            return reply(JsonText{R"({"nickname":"","public_key":"","has_identity":false})"});
        }
        if (request.command == "get_settings") return reply(JsonText{"{}"});
        if (request.command == "probe_click") {
            reply(JsonText{"null"});
            // A press and release of the first button in the middle of the window, through the
            // display: to the page it is the user's own click.
            g_idle_add([](gpointer) -> gboolean {
                GList* windows = gtk_window_list_toplevels();
                for (GList* l = windows; l; l = l->next) {
                    GtkWidget* w = GTK_WIDGET(l->data);
                    if (!gtk_widget_get_visible(w) || !GTK_IS_BIN(w) || !gtk_bin_get_child(GTK_BIN(w))) continue;
                    GtkWidget* view = gtk_bin_get_child(GTK_BIN(w));
                    int x = 0, y = 0;
                    gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
                    x += gtk_widget_get_allocated_width(view) / 2;
                    y += gtk_widget_get_allocated_height(view) / 2;
                    Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(view));
                    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
                    XTestFakeButtonEvent(display, 1, True, CurrentTime);
                    XTestFakeButtonEvent(display, 1, False, CurrentTime);
                    XFlush(display);
                    break;
                }
                g_list_free(windows);
                return G_SOURCE_REMOVE;
            }, nullptr);
            return;
        }
        if (request.command == "probe_report") {
            report = request.args;
            reply(JsonText{"null"});
            shell->exit(0);
            return;
        }
        reply(fail("Command " + request.command + " not found"));
    }
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One window run for the whole suite; the tests below read what it left.
class GtkWindowPolicy : public ::testing::Test {
protected:
    static inline fs::path root;
    static inline fs::path saved;
    static inline int exit_code = -1;
    static inline Json report;
    static inline std::vector<std::string> opened_outside;
    static inline std::vector<std::string> window_labels;
    static inline std::string log_text;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/tarnik-gtk-window-policy-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        saved = root / "saved files";
        // The desktop's download folder, as the user's folder settings name it; read by GLib
        // on first use, which is after this.
        fs::create_directories(root / "config");
        std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << saved.string() << "\"\n";
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        fs::create_directories(saved);
        std::ofstream(saved / "export.txt") << "old content";

        auto log_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        log_sink->set_pattern("%l|%v");
        std::optional<tarnik::testing::ScopedLogSink> attached(std::in_place, log::app(), log_sink);

        static const GeneratedContext ctx = generated_context_on_config_thread(builtin_assets());
        GtkShellOptions options{root / "data", "", {kProbe}};
        options.system_opener = [](const std::string& target) -> Status {
            opened_outside.push_back(target);
            return {};
        };
        options.stand_in_capture_devices = true;
        auto shell = make_gtk_shell(ctx, std::move(options));
        ASSERT_TRUE(shell) << shell.error();
        ProbeHandler handler;
        handler.shell = shell->get();
        (*shell)->set_ipc_handler(&handler);
        WindowShell* s = shell->get();
        exit_code = s->run([s]() -> Status {
            s->show_window("main");
            // A guard, not a speed target: a page that never reports fails the suite here.
            g_timeout_add_seconds(90, [](gpointer p) -> gboolean {
                static_cast<WindowShell*>(p)->exit(3);
                return G_SOURCE_REMOVE;
            }, s);
            return {};
        });
        window_labels = s->window_labels();
        report = handler.report;
        attached.reset();
        for (const auto& line : log_sink->last_formatted()) log_text += line + "\n";
    }

    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void SetUp() override { ASSERT_EQ(exit_code, 0) << "the page never reported; the log:\n" << log_text; }
};

TEST_F(GtkWindowPolicy, PagesStayInTheirWindowAndOpenNoOther) {
    // A link to another site: refused, the page kept.
    EXPECT_EQ(report.value("mark", ""), "still here");
    EXPECT_EQ(report.value("same_address", false), true);
    EXPECT_NE(log_text.find("navigation away from the built-in pages refused"), std::string::npos) << log_text;
    // window.open, from a script or from the user's press: no window, and nothing handed out.
    EXPECT_EQ(report.value("opened_by_script", ""), "null");
    EXPECT_EQ(report.value("opened_by_press", ""), "null");
    EXPECT_EQ(window_labels, (std::vector<std::string>{"main"}));
    EXPECT_NE(log_text.find("a page's new window refused"), std::string::npos) << log_text;
    // A link the user opens in a new window goes to the system when the shell-open rules
    // admit it (https), and nowhere when they do not (a telephone number that does not start
    // with a word character).
    EXPECT_EQ(opened_outside, (std::vector<std::string>{"https://example.org/outside"}));
    EXPECT_NE(log_text.find("a link was not opened: The target may not be opened"), std::string::npos) << log_text;
}

TEST_F(GtkWindowPolicy, SavesLandInTheDownloadFolderUnderFreeSafeNames) {
    const Json& events = report["events"];
    ASSERT_EQ(events.size(), 2u) << events.dump();
    for (const auto& e : events) EXPECT_EQ(e.value("event", ""), "download-finished") << e.dump();

    // The name in use is kept as it was; the new file takes the next free name.
    const Json& first = events[0]["payload"];
    EXPECT_EQ(first.value("fileName", ""), "export (1).txt");
    EXPECT_EQ(first.value("path", ""), (saved / "export (1).txt").string());
    EXPECT_EQ(read_file(saved / "export.txt"), "old content");
    EXPECT_EQ(read_file(saved / "export (1).txt"), "new content");

    // A name that climbs out of the folder, hides itself and turns its text around stays a
    // plain visible file directly in the folder.
    const Json& second = events[1]["payload"];
    const std::string name = second.value("fileName", "");
    const fs::path path = second.value("path", "");
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(path.parent_path(), saved) << path;
    EXPECT_EQ(path.filename().string(), name);
    EXPECT_NE(name.front(), '.') << name;
    EXPECT_EQ(name.find("\u202E"), std::string::npos) << name;
    EXPECT_EQ(read_file(path), "second");

    // Nothing else appeared, in the folder or above it.
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(saved)) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"export.txt", "export (1).txt", name}));
    EXPECT_FALSE(fs::exists(root / ".profile"));
    EXPECT_FALSE(fs::exists(root / "profile_txt.sh"));
}

// Calls and meetings run in the window's own engine. Where the engine was built with WebRTC
// (and GStreamer's WebRTC and ICE plug-ins are installed), media reach the other side of a
// peer connection. Debian 12's engine is built without it: the page has no RTCPeerConnection
// there, and calls go through the browser bridge instead.
TEST_F(GtkWindowPolicy, APeerConnectionCarriesCameraAndMicrophone) {
    const Json& call = report["call"];
    if (call.value("state", "") == "no RTCPeerConnection") GTEST_SKIP() << "this engine was built without WebRTC";
    EXPECT_EQ(call.value("state", ""), "connected") << call.dump();
    EXPECT_GT(call.value("packets", 0), 0) << call.dump();
    EXPECT_GT(call.value("video_width", 0), 0) << call.dump();
}

TEST_F(GtkWindowPolicy, OnlyCameraAndMicrophoneAreGrantedToOurPages) {
    EXPECT_EQ(report.value("camera_and_microphone", ""), "granted:audio,video");
    EXPECT_EQ(report.value("location", ""), "refused:1");  // PERMISSION_DENIED
    EXPECT_EQ(report.value("notifications", ""), "denied");
}

}  // namespace
}  // namespace tarnik
