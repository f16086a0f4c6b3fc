// The call engine in the desktop window: the page of the window (whose web engine has no
// RTCPeerConnection) gets the stand-in, and two of its connections call each other as two
// pages would, with the test sources: the receiving side's remote video plays in a <video>
// element from the frames drawn into it, and its sound is above silence. The answering side
// first takes back an offer of its own, as the polite side of crossed offers does. A
// description that is none fails that connection alone.
#include <gtest/gtest.h>
#include <glib.h>

#include <filesystem>
#include <string>

#include "config/app_manifest.h"
#include "config/asset_table.h"
#include "platform/shell/gtk/gtk_shell.h"

namespace tarnik {
namespace {

// Runs in the page, skips pages whose address has "chat=" in the query, and starts once the page
// has loaded. Connection a offers audio and video, and b answers after rolling back its own audio
// offer. An exception is stored in report.error, so media_report is still sent. The until helper
// does not throw on timeout but lets the script go on, so the report shows how far things got. It
// is used twice at 90 seconds each, 180 in all, which stays below the test's 240-second limit.
constexpr const char* kProbe = R"JS(
(function () {
  if (window.location.search.indexOf("chat=") >= 0) return;
  function later(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  async function until(condition) {
    var deadline = Date.now() + 90000;
    while (!condition() && Date.now() < deadline) await later(100);
    return condition();
  }
  // Where the probe has got to, for the failure message of a page that never reports.
  function step(what) { window.__TARNIK__.invoke("media_progress", { step: what }).catch(function () {}); }
  async function run() {
    step("started");
    var report = { engine: typeof window.__TARNIK_MEDIA__, own: typeof RTCPeerConnection };
    try {
      var a = new RTCPeerConnection({ iceServers: [{ urls: "stun:127.0.0.1:9" }] });
      var b = new RTCPeerConnection({ iceServers: [] });
      // Candidates wait for the far side's description, as the call code holds them.
      function wire(from, to) {
        var held = [];
        from.onicecandidate = function (e) {
          if (!e.candidate) return;
          var c = e.candidate.toJSON();
          if (to.remoteDescription) to.addIceCandidate(c); else held.push(c);
        };
        return function () { held.splice(0).forEach(function (c) { to.addIceCandidate(c); }); };
      }
      var flushToB = wire(a, b), flushToA = wire(b, a);
      var remote = null, kinds = [];
      b.ontrack = function (e) { kinds.push(e.track.kind); remote = e.streams[0]; };
      var states = [];
      b.addEventListener("connectionstatechange", function () { states.push(b.connectionState); });

      step("asking for the devices");
      var local = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
      report.local = local.getTracks().map(function (t) { return t.kind; }).sort().join(",");
      local.getTracks().forEach(function (t) { a.addTrack(t, local); });
      // The far side offered too (crossed offers, as in a meeting) and, being the polite one,
      // takes its offer back before answering.
      var own = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
      b.addTrack(own.getAudioTracks()[0], own);
      step("crossing offers");
      await b.setLocalDescription(await b.createOffer());
      report.crossed = b.signalingState;
      await b.setLocalDescription({ type: "rollback" });
      report.rolledBack = b.signalingState + "," + b.getSenders().length;
      step("offering");
      var offer = await a.createOffer();
      await a.setLocalDescription(offer);
      await b.setRemoteDescription({ type: offer.type, sdp: offer.sdp });
      flushToB();
      var answer = await b.createAnswer();
      await b.setLocalDescription(answer);
      await a.setRemoteDescription(answer);
      flushToA();
      report.signaling = [a.signalingState, b.signalingState].join(",");

      step("described");
      var stranger = new RTCPeerConnection({});
      report.hostile = await stranger.setRemoteDescription({ type: "offer", sdp: "v=0\r\nnot a description" })
        .then(function () { return "taken"; }, function (e) { return String(e.message); });

      step("waiting for pictures and sound");
      var media = window.__TARNIK_MEDIA__;
      await until(function () { var s = media.stats(); return s.frames >= 10 && s.previews > 0 && s.loudestDb > -40; });
      var seen = media.stats();
      report.frames = seen.frames;
      report.previews = seen.previews;
      report.loudest = seen.loudestDb;
      report.kinds = kinds.sort().join(",");
      report.states = states.join(",");
      step("playing");
      // The remote stream plays in a video element as the call window's and the tiles do.
      var video = document.createElement("video");
      video.muted = true;
      video.srcObject = remote;
      document.body.appendChild(video);
      video.play().catch(function (e) { report.playError = String(e); });
      await until(function () { return video.videoWidth > 0; });
      report.videoWidth = video.videoWidth;
      report.video = [video.readyState, video.networkState, video.error ? video.error.code : 0, video.paused,
        remote.getTracks().map(function (t) { return t.kind + ":" + t.readyState + ":" + t.enabled; }).join(" ")].join(",");
      a.close();
      b.close();
      stranger.close();
      report.closed = a.signalingState;
    } catch (e) {
      report.error = String(e && e.message || e);
    }
    window.__TARNIK__.invoke("media_report", report);
  }
  if (document.readyState === "complete") run(); else window.addEventListener("load", function () { run(); });
})();
)JS";

// Receives the probe's messages. Progress messages only replace step, while the final report is
// kept whole and ends the shell's run, after which the test reads both.
struct ReportHandler : IpcHandler {
    // Must be set before the shell runs, since the final report calls exit through it.
    WindowShell* shell = nullptr;
    Json report;
    std::string step = "not started";
    void invoke(IpcRequest request, ReplyFn reply) override {
        if (request.command == "media_progress") {
            step = request.args.value("step", "");
            return reply(JsonText{"null"});
        }
        // Anything else the page invokes gets an error as its reply, so its promise is settled and
        // does not hang.
        if (request.command != "media_report") return reply(fail("Unknown command " + request.command));
        // Stored and answered before the exit, because the test looks at the report as soon as run
        // returns.
        report = request.args;
        reply(JsonText{"null"});
        shell->exit(0);
    }
};

// Opens a real window with the probe injected, runs the main loop until the page reports or time
// runs out, and then checks the report field by field.
TEST(GtkCallEngine, TheWindowsPageCallsThroughTheStandIn) {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarnik-gtk-media-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    auto ctx = generated_context_on_config_thread(builtin_assets());
    GtkShellOptions options{tmpl, "", {kProbe}};
    // Test sources take the place of a camera and microphone, so getUserMedia in the probe works
    // on a machine without either.
    options.stand_in_capture_devices = true;
    options.call_engine = media::MediaDevices{true};
    auto shell = make_gtk_shell(ctx, std::move(options));
    ASSERT_TRUE(shell) << shell.error();
    ReportHandler handler;
    handler.shell = shell->get();
    (*shell)->set_ipc_handler(&handler);
    WindowShell* s = shell->get();
    // Blocks until something calls exit, and returns the code given there: 0 from the report
    // handler, 3 from the timer below.
    int code = s->run([&]() -> Status {
        s->show_window("main");
        // Ends a run whose page never reports. GLib takes a plain function pointer, so the lambda
        // captures nothing and gets the shell through the user data argument.
        g_timeout_add_seconds(240, [](gpointer p) -> gboolean {
            static_cast<WindowShell*>(p)->exit(3);
            return G_SOURCE_REMOVE;
        }, s);
        return {};
    });
    // Fatal, because without a report each check below would fail too and hide the real cause. The
    // last step shows where the page stopped.
    ASSERT_EQ(code, 0) << "the page never reported; its last step: " << handler.step;
    const Json& r = handler.report;
    // Set when the script threw, so the other fields may be missing. The defaults in the checks
    // below are chosen to fail in that case, such as -1000 for a loudness that must be above -40.
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r.value("engine", ""), "object");
    EXPECT_EQ(r.value("own", ""), "function");
    EXPECT_EQ(r.value("local", ""), "audio,video");
    EXPECT_EQ(r.value("signaling", ""), "stable,stable");
    EXPECT_EQ(r.value("crossed", ""), "have-local-offer");
    // The rollback returns b to stable but keeps the one audio track it had added, hence one
    // sender.
    EXPECT_EQ(r.value("rolledBack", ""), "stable,1");
    // The malformed description is given to a third connection, so its rejection must not disturb
    // the call between the other two.
    EXPECT_EQ(r.value("hostile", ""), "Invalid session description");
    EXPECT_GE(r.value("frames", 0), 10) << r.dump();
    EXPECT_GT(r.value("previews", 0), 0) << r.dump();
    EXPECT_GT(r.value("loudest", -1000.0), -40.0) << r.dump();
    EXPECT_EQ(r.value("kinds", ""), "audio,video");
    // The field lists each state b went through, joined by commas, so it is searched and not
    // compared as a whole.
    EXPECT_NE(r.value("states", "").find("connected"), std::string::npos) << r.dump();
    // The width becomes known only once the video element has real frames, so this shows that the
    // remote stream plays and not just that a track arrived.
    EXPECT_EQ(r.value("videoWidth", 0), 640) << r.dump();
    EXPECT_EQ(r.value("closed", ""), "closed");
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace tarnik
