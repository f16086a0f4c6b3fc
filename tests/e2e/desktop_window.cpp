// The real program in its desktop window, with one more script in its pages: the test's hand.
// The back end, the window and the call engine are the program's own (src/main.cpp's run,
// with the same start-up); the script asks the test for each step through the command
// "test_step", which this program answers itself instead of passing it to the back end.
//
// Protocol, one JSON object a line: a step's outcome (and the first call's {"hello": true})
// goes to stdout after the marker "@@desktop-step "; the next step comes from stdin. The
// wrappers around the program (xvfb-run) may mix other output into stdout: only marked lines
// count.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/shells.h"
#include "config/app_manifest.h"
#include "core/ipc.h"

namespace tarnik {
namespace {

// The page script that carries out the test's steps, one at a time.
constexpr const char* kSteps = R"JS(
(function () {
  // The main window only (a chat window of its own is another page).
  if (window.top !== window || window.location.search.indexOf("chat=") >= 0) return;
  // The page's own warnings, for a failed step's report.
  var said = [];
  ["warn", "error", "log"].forEach(function (level) {
    var own = console[level];
    console[level] = function () {
      try {
        said.push(level + ": " + Array.prototype.map.call(arguments, function (x) {
          return x instanceof Error ? x.message : typeof x === "string" ? x : JSON.stringify(x);
        }).join(" "));
        if (said.length > 20) said.shift();
      } catch (e) {}
      return own.apply(console, arguments);
    };
  });
  window.addEventListener("error", function (e) { said.push("uncaught: " + e.message); });
  window.addEventListener("unhandledrejection", function (e) {
    said.push("unhandled: " + String(e.reason && e.reason.message || e.reason));
  });
  function later(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  // A condition with a generous bound: the test's own deadline is the one that counts.
  async function until(what, condition) {
    var deadline = Date.now() + 100000;
    for (;;) {
      var value = null;
      try { value = condition(); } catch (e) { value = null; }
      if (value) return value;
      if (Date.now() > deadline) throw new Error("never came: " + what);
      await later(100);
    }
  }
  function one(selector) { return document.querySelector(selector); }
  function button(root, name) {
    var all = root ? root.querySelectorAll("button") : [];
    for (var i = 0; i < all.length; i++) {
      var b = all[i];
      if (b.getAttribute("aria-label") === name || b.getAttribute("title") === name ||
          (b.textContent || "").trim() === name) return b;
    }
    return null;
  }
  function callWindow() { return one('[data-testid="call-window"]'); }
  var steps = {
    ready: async function () {
      await until("the main screen", function () { return one('[data-screen="main"]'); });
      return { engine: typeof window.__TARNIK_MEDIA__ };
    },
    open_chat: async function (a) {
      var row = await until("the contact row", function () {
        return one('[data-testid="contact-row"][data-key="' + a.pk + '"]');
      });
      row.click();
      await until("the chat header", function () { return one('[data-testid="chat-header"]'); });
      return {};
    },
    header: async function (a) {
      var b = await until("the header button " + a.name, function () {
        return button(one('[data-testid="chat-header"]'), a.name);
      });
      b.click();
      return {};
    },
    press: async function (a) {
      var b = await until("the call button " + a.name, function () { return button(callWindow(), a.name); });
      b.click();
      return {};
    },
    phase: async function (a) {
      await until("the call phase " + a.phase, function () {
        var w = callWindow();
        return w && w.getAttribute("data-phase") === a.phase;
      }).catch(function (e) {
        var w = callWindow(), error = one('[data-testid="call-error"]');
        throw new Error(e.message + " (phase " + (w ? w.getAttribute("data-phase") : "none") +
                        (error ? ", error " + error.textContent : "") + ")");
      });
      return { name: (one('[data-testid="call-name"]') || {}).textContent || "" };
    },
    // Pictures drawn from the peer, its picture playing in the call's video element, and its
    // sound above silence, all as the engine reported them to the page.
    media: async function (a) {
      var last = {};
      function now() {
        var s = window.__TARNIK_MEDIA__ && window.__TARNIK_MEDIA__.stats();
        var video = one('[data-testid="call-remote-video"]');
        var src = video && video.srcObject;
        last = { frames: s ? s.frames : -1, loudestDb: s ? s.loudestDb : null,
                 videoWidth: video ? video.videoWidth : -1,
                 player: video ? [video.readyState, video.paused, video.networkState].join(",") : "none",
                 tracks: src ? src.getTracks().map(function (t) { return t.kind + ":" + t.readyState; }).join(",") : "none" };
        return last.frames >= a.frames && last.loudestDb > a.db && last.videoWidth > 0 ? last : null;
      }
      try {
        return await until("the peer's pictures and sound", now);
      } catch (e) {
        throw new Error(e.message + " (so far " + JSON.stringify(last) + ")");
      }
    },
    // A click on the first element of `selector` (whose text holds `text`, where given).
    click: async function (a) {
      var el = await until("something to click: " + a.selector + " " + (a.text || ""), function () {
        var all = document.querySelectorAll(a.selector);
        for (var i = 0; i < all.length; i++) {
          if (!a.text || (all[i].textContent || "").indexOf(a.text) >= 0) return all[i];
        }
        return null;
      });
      el.click();
      return {};
    },
    // The organisation `org`'s channel `channel`, its team opened where it is closed.
    open_channel: async function (a) {
      (await until("the organisation " + a.org, function () {
        return one('[data-testid="rail-org"][aria-label="' + a.org + '"]');
      })).click();
      var opened = false;
      var channel = await until("the channel " + a.channel, function () {
        var all = document.querySelectorAll('[data-testid="org-channel"]');
        for (var i = 0; i < all.length; i++) {
          if ((all[i].textContent || "").indexOf(a.channel) >= 0) return all[i];
        }
        var closed = one('[data-testid="org-team"] button.org-team-toggle[aria-expanded="false"]');
        if (closed && !opened) {
          opened = true;
          closed.click();
        }
        return null;
      });
      channel.click();
      return {};
    },
    // An element of `selector` whose text is `text`, where given.
    wait: async function (a) {
      var el = await until(a.selector + " " + (a.text || ""), function () {
        var all = document.querySelectorAll(a.selector);
        for (var i = 0; i < all.length; i++) {
          if (a.text === undefined || (all[i].textContent || "").trim() === a.text) return all[i];
        }
        return null;
      });
      return { text: (el.textContent || "").trim() };
    },
    // No element of `selector` any more.
    gone: async function (a) {
      await until(a.selector + " gone", function () { return !one(a.selector); });
      return {};
    },
    // The meeting room's tile of each of `peers` (public keys) connected and playing their
    // picture, and as many connections of the engine that drew `frames` of their pictures
    // and heard their sound above `db`.
    meeting: async function (a) {
      var last = {};
      function now() {
        var s = window.__TARNIK_MEDIA__.stats();
        var tiles = a.peers.map(function (pk) {
          var tile = one('[data-testid="meeting-remote-tile"][data-pk="' + pk + '"]');
          var video = tile && tile.querySelector("video");
          return { state: tile ? tile.getAttribute("data-state") : "none", videoWidth: video ? video.videoWidth : -1 };
        });
        var live = s.connections.filter(function (c) { return c.frames >= a.frames && c.loudestDb > a.db; });
        last = { tiles: tiles, connections: s.connections };
        var ok = live.length >= a.peers.length && tiles.every(function (t) {
          return t.state === "connected" && t.videoWidth > 0;
        });
        return ok ? last : null;
      }
      try {
        return await until("the meeting's peers' pictures and sound", now);
      } catch (e) {
        throw new Error(e.message + " (so far " + JSON.stringify(last) + ")");
      }
    },
    // What the engine reported counts again from nothing (the next call's pictures and sound).
    media_clear: async function () {
      window.__TARNIK_MEDIA__.clear();
      return {};
    },
    closed: async function () {
      await until("the call window closing", function () { return !callWindow(); });
      return {};
    },
    // A voice message from the open chat: the voice button starts the recorder, the clock
    // runs to a.seconds, a second press stops and sends it. The recorder's format comes back.
    record_voice: async function (a) {
      var format = null;
      var Recorder = window.MediaRecorder;
      if (typeof Recorder === "function" && !Recorder.__watched) {
        window.MediaRecorder = function (stream, options) {
          var r = options === undefined ? new Recorder(stream) : new Recorder(stream, options);
          format = r.mimeType || (options && options.mimeType) || "";
          return r;
        };
        window.MediaRecorder.prototype = Recorder.prototype;
        window.MediaRecorder.isTypeSupported = Recorder.isTypeSupported.bind(Recorder);
        window.MediaRecorder.__watched = true;
      }
      function voiceButton() { return one('[data-testid="voice-button"]'); }
      (await until("the voice button", voiceButton)).click();
      await until("the recorder's clock at " + a.seconds + " s", function () {
        var m = /\((\d+)/.exec((voiceButton() || {}).title || "");
        return m && Number(m[1]) >= a.seconds;
      });
      voiceButton().click();
      await until("the recorder stopping", function () {
        var b = voiceButton();
        return b && !/\(/.test(b.title);
      });
      return { format: format };
    },
    // Plays the chat's newest voice message to its end; outcome: its player's state, and the
    // loudest level of the recording as this web engine decodes it (its analyser hears nothing
    // of a data: source here, so the bytes are decoded apart). The engine lets sound start
    // only from the user's hand: the program presses "play" for the test (test_gesture).
    play_voice: async function () {
      var element = await until("a voice message", function () {
        var all = document.querySelectorAll('[data-testid="bubble-audio"]');
        return all.length ? all[all.length - 1] : null;
      }).catch(function (e) {
        // For the report: whether the peer's row came at all, and whether its bubble opened it.
        var bubbles = Array.prototype.slice.call(document.querySelectorAll('[data-testid="message-bubble"]'), -6);
        throw new Error(e.message + " (the chat's last bubbles: " + bubbles.map(function (b) {
          return (b.classList.contains("own") ? "own " : "peer's ") + (/kind-(\w+)/.exec(b.className) || ["", "?"])[1];
        }).join(", ") + ")");
      });
      var src = element.getAttribute("src") || "";
      var last = { type: src.slice(0, 40).split(";")[0], playing: false, failure: null, started: null };
      var bytes = Uint8Array.from(atob(src.slice(src.indexOf(",") + 1)), function (c) { return c.charCodeAt(0); });
      var decoded = await new OfflineAudioContext(1, 48000, 48000).decodeAudioData(bytes.buffer);
      var samples = decoded.getChannelData(0);
      last.loudestDb = -1000;
      for (var at = 0; at + 2048 <= samples.length; at += 2048) {
        var sum = 0;
        for (var i = at; i < at + 2048; i++) sum += samples[i] * samples[i];
        if (sum > 0) last.loudestDb = Math.max(last.loudestDb, 10 * Math.log10(sum / 2048));
      }
      element.addEventListener("playing", function () { last.playing = true; });
      element.addEventListener("error", function () { last.failure = element.error ? element.error.code : -1; });
      window.__tarnikTestPress = function () {
        element.play().then(function () { last.started = true; }, function (e) { last.started = String(e); });
      };
      await window.__TARNIK__.invoke("test_gesture", { hook: "__tarnikTestPress" });
      try {
        return await until("the voice message playing to its end", function () {
          // Seen playing: by its event, or by the player moving on while not paused.
          if (!element.paused && element.currentTime > 0) last.playing = true;
          last.duration = element.duration;
          last.currentTime = element.currentTime;
          last.ended = element.ended;
          if (last.failure !== null) throw new Error("the player failed: " + last.failure);
          if (typeof last.started === "string") throw new Error("the player did not start: " + last.started);
          // The whole recording must play: a player may start well and fail half-way.
          return element.ended ? last : null;
        });
      } catch (e) {
        throw new Error(e.message + " (so far " + JSON.stringify(last) + ")");
      }
    },
  };
  async function main() {
    await until("the page interface", function () { return window.__TARNIK__; });
    var outcome = { hello: true };
    for (;;) {
      var step;
      try { step = await window.__TARNIK__.invoke("test_step", outcome); } catch (e) { return; }
      try {
        outcome = await (steps[step.op] || function () { throw new Error("no step " + step.op); })(step);
      } catch (e) {
        outcome = { error: String((e && e.message) || e) + (said.length ? " (page said: " + said.join(" | ") + ")" : "") };
      }
      outcome.op = step.op;
    }
  }
  main();
})();
)JS";

// Sits between the page and the program's own handler and turns the page's calls into a dialogue
// with the test. The page's "test_step" call carries the outcome of the last step; its reply is
// kept back until the test has written the next step to stdin, and that line becomes the answer.
// So a page between steps is simply a page with an unanswered call. Two threads meet here: the one
// that calls invoke stores the reply, and the reader thread uses it up.
class StepHandler : public IpcHandler {
public:
    // Both references are kept, not copied, so the program's handler and the shell must outlive
    // this object.
    StepHandler(IpcHandler& program, WindowShell& shell) : program_(program), shell_(shell) {
        // Started in the body, when all members are already built: the thread uses mu_ and
        // waiting_ at once if a line is ready on stdin.
        reader_ = std::thread([this] { read_steps(); });
        // Detached because the thread spends its life blocked in getline, and a join would wait
        // until the test closes stdin. A std::thread destroyed while still joinable would end the
        // program through std::terminate. In return, this object must stay at its address for as
        // long as the process runs, as the thread holds its this pointer.
        reader_.detach();
    }

    // Sorts a call three ways: "test_gesture" is answered at once, "test_step" is held for the
    // test, and any other command goes to the program. Only "test_step" touches waiting_. A
    // gesture comes in the middle of a step, as in play_voice, when that step's own call has
    // already been answered, so it must not disturb the slot.
    void invoke(IpcRequest request, ReplyFn reply) override {
        // The user's hand for what a page may do only on it (start sound): the shell calls the
        // page's function as the window's own script, which the web engine counts as the user's.
        if (request.command == "test_gesture") {
            // The hook is the name of a function that the page has put on its window beforehand,
            // such as "__tarnikTestPress" in play_voice. A call without a name passes an empty
            // one.
            shell_.call_page_hook(std::string(kMainWindow), request.args.value("hook", ""), "");
            // The null says only that the press was asked for. Whether the sound started reaches
            // the script through the hook itself, which sets last.started when the play promise
            // settles, and the script polls for that.
            return reply(JsonText{"null"});
        }
        // Request and reply are both moved away here, so nothing after this call may use them; the
        // return sees to that. The program answers in its own time, without mu_ being held.
        if (request.command != "test_step") return program_.invoke(std::move(request), std::move(reply));
        {
            // The lock covers only the exchange of the slot and is released before the outcome is
            // written, so a slow write to stdout does not hold up the reader thread. The
            // superseded reply is called under the lock, so it must not lead back into "test_step"
            // on the same thread: std::mutex cannot be locked twice by its owner.
            std::lock_guard lock(mu_);
            // A page that asks again (a reload) takes the place of the one that asked before.
            if (waiting_) (*waiting_)(fail("superseded"));
            // Stored before the outcome is printed, and this order matters. The test may send its
            // next step as soon as it reads the outcome; if the slot were still empty then,
            // read_steps would drop the line, and the page and the test would wait for each other.
            waiting_ = std::move(reply);
        }
        // The arguments of the call are the outcome itself. dump without an indent writes no line
        // breaks and escapes those inside strings, so even an error text of several lines stays on
        // one line. The first call gives: @@desktop-step {"hello":true}
        std::string line = "@@desktop-step " + request.args.dump() + "\n";
        // Marker, JSON and line end go out in one call, which keeps other writers to stdout in
        // this process from landing between them.
        std::fwrite(line.data(), 1, line.size(), stdout);
        // stdout is fully buffered when it leads to a pipe, so without the flush the outcome would
        // stay in the buffer while the test waits for it.
        std::fflush(stdout);
    }

private:
    // Body of the reader thread: gives each line from the test to the reply that is waiting, until
    // stdin ends. The line is passed on as JSON text without being parsed here, so {"op":"ready"}
    // reaches the script as the object whose op picks the step.
    void read_steps() {
        std::string line;
        // The blocking read happens outside the lock. Holding mu_ here would stop invoke from
        // storing the reply that the next line is meant for.
        while (std::getline(std::cin, line)) {
            // Held while the reply is called and cleared, so that invoke cannot put a new reply
            // into the slot between the two and have it wiped unanswered.
            std::lock_guard lock(mu_);
            if (!waiting_) continue;  // the test sends only after an outcome; nothing waits for a stray line
            (*waiting_)(JsonText{line});
            // Each reply is used once. Left in place, it would be called a second time, as
            // "superseded", when the page comes back with its outcome.
            waiting_.reset();
        }
        // The test went away: the window goes too.
        std::fflush(stdout);
        // Ends the process from this thread while the main thread is still in the window's loop.
        // _Exit runs no destructors and no atexit handlers, so nothing is torn down under the
        // running window; it need not flush streams either, which is why stdout is flushed just
        // before. Code 0 makes a closed stdin the normal way to end.
        std::_Exit(0);
    }

    IpcHandler& program_;
    WindowShell& shell_;
    // Guards waiting_, the one member that both threads change.
    std::mutex mu_;
    // The reply of the "test_step" call still to be answered, at most one. It is empty before the
    // page's first call and while the page carries out a step.
    std::optional<ReplyFn> waiting_;
    // Names no thread any more once the constructor has detached it, so it cannot be joined.
    std::thread reader_;
};

// Opens the window, then runs the program in it with StepHandler in front of its handler. As the
// function is marked noreturn, run_in_shell must end the process itself: coming back from here
// would be undefined behaviour.
[[noreturn]] void run() {
    // The step script is handed over as the window is opened. It may be loaded into more than one
    // page, and itself stops at once in frames and in chat windows, so that only the main window
    // asks for steps.
    auto shell = open_desktop({kSteps});
    if (!shell) {
        // The reason goes to stderr, as stdout carries the protocol.
        std::fprintf(stderr, "desktop_window: %s\n", shell.error().c_str());
        std::exit(2);
    }
    // Empty at first because the handler needs the program's own handler, which exists only once
    // run_in_shell calls back. It is declared out here so that the reference returned by the
    // callback stays valid after the callback has ended.
    std::optional<StepHandler> steps;
    WindowShell& window = **shell;
    // The handler returned here takes the place of the one passed in and forwards to it. emplace
    // builds it directly inside the optional, which it needs: its mutex cannot be moved, and the
    // reader thread keeps its address. The callback must run only once, since a second emplace
    // would destroy the handler whose detached thread is still reading stdin.
    run_in_shell(window, [&steps, &window](IpcHandler& program) -> IpcHandler& { return steps.emplace(program, window); });
}

}  // namespace
}  // namespace tarnik

// Needs no return value, since run does not come back: the exit code is 2 when the window could
// not be opened, 0 when the test closes stdin, and otherwise the one with which run_in_shell ends
// the process.
int main() { tarnik::run(); }
