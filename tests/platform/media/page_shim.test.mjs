// The page-side stand-in for RTCPeerConnection (src/platform/media/page_shim.js) in a fake
// page: the engine's door answers every request at once, and the test hands the stand-in the
// engine's events as the window does. What matters here is the stream the page's call code
// gets with the first remote track: a player bound to it must already find the peer's
// picture track in it, whichever of the peer's tracks the engine announces first.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SHIM = readFileSync(path.resolve(HERE, "../../../src/platform/media/page_shim.js"), "utf8");

class FakeTrack {
  constructor(kind) {
    this.kind = kind;
    this.readyState = "live";
    this._enabled = true;
  }
  stop() { this.readyState = "ended"; }
}
Object.defineProperty(FakeTrack.prototype, "enabled", {
  configurable: true,
  get() { return this._enabled; },
  set(on) { this._enabled = on; },
});

class FakeStream {
  constructor(tracks = []) { this.tracks = [...tracks]; }
  getTracks() { return [...this.tracks]; }
  getVideoTracks() { return this.tracks.filter((t) => t.kind === "video"); }
  getAudioTracks() { return this.tracks.filter((t) => t.kind === "audio"); }
  addTrack(t) { this.tracks.push(t); }
}

// A page with the stand-in loaded; `requests` lists what it asked of the engine.
function page() {
  const requests = [];
  const drawn = [];
  const context = {
    EventTarget, Event, DOMException, Blob, atob,
    MediaStream: FakeStream,
    MediaStreamTrack: FakeTrack,
    createImageBitmap: async () => ({ close() {} }),
    document: {
      createElement: () => ({
        getContext: () => ({ fillRect() {}, drawImage: (b) => drawn.push(b) }),
        captureStream: () => new FakeStream([new FakeTrack("video")]),
      }),
    },
    navigator: { mediaDevices: { getUserMedia: async () => new FakeStream([new FakeTrack("audio")]) } },
    webkit: {
      messageHandlers: {
        tarnikMedia: {
          postMessage: async (request) => {
            requests.push(request);
            const value = request.op === "create" ? { pc: 1 } : request.op === "add_track" ? { track: "local_0" } : null;
            return JSON.stringify({ ok: true, value });
          },
        },
      },
    },
  };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(SHIM, context);
  return { window: context, requests, drawn };
}

// An offer as the engine writes it: every section after the first bundled on port 0.
const bundled = (first, second, direction = "sendrecv") =>
  ["v=0", "o=- 1 1 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
    `m=${first} 9 UDP/TLS/RTP/SAVPF 96`, "a=mid:0", "a=sendrecv",
    `m=${second} 0 UDP/TLS/RTP/SAVPF 111`, "a=mid:1", `a=${direction}`, ""].join("\r\n");

test("the stream handed out with the first remote track holds the peer's picture track", async (t) => {
  const cases = [
    // [what, description, pictures coming]
    ["sound first, the picture bundled on port 0", bundled("audio", "video"), true],
    ["the picture first, sound bundled", bundled("video", "audio"), true],
    ["a picture the peer only receives", bundled("audio", "video", "recvonly"), false],
    ["no picture at all", bundled("audio", "audio"), false],
    ["a picture section turned down (port 0, not bundled)",
      bundled("audio", "video").replace("a=group:BUNDLE 0 1", "a=group:BUNDLE 0"), false],
  ];
  for (const [what, sdp, pictures] of cases) {
    await t.test(what, async () => {
      const { window } = page();
      const pc = new window.RTCPeerConnection({});
      const events = [];
      pc.ontrack = (e) => events.push(e);
      await pc.setRemoteDescription({ type: "offer", sdp });
      // The engine announces the sound first.
      window.__TARNIK_MEDIA__.deliver({ pc: 1, kind: "track", track: "remote_0", media: "audio" });
      assert.equal(events.length, 1);
      const stream = events[0].streams[0];
      assert.equal(stream.getVideoTracks().length, pictures ? 1 : 0);
      if (!pictures) return;
      // The picture's own announcement takes the track already in the stream.
      const coming = stream.getVideoTracks()[0];
      window.__TARNIK_MEDIA__.deliver({ pc: 1, kind: "track", track: "remote_1", media: "video" });
      assert.equal(events[1].streams[0], stream);
      assert.equal(events[1].track, coming);
      assert.deepEqual(stream.getVideoTracks(), [coming]);
    });
  }
});

test("received pictures and sound are counted for their connection, and counting starts again on clear", async () => {
  const { window, drawn } = page();
  const pc = new window.RTCPeerConnection({});
  await pc.setRemoteDescription({ type: "offer", sdp: bundled("audio", "video") });
  const media = window.__TARNIK_MEDIA__;
  media.deliver({ pc: 1, kind: "track", track: "remote_1", media: "video" });
  media.deliver({ pc: 1, kind: "frame", track: "remote_1", width: 640, height: 480, jpeg: "AAAA" });
  media.deliver({ pc: 1, kind: "level", track: "remote_0", db: -12 });
  media.deliver({ pc: 2, kind: "level", track: "remote_0", db: 0 });  // no such connection
  await new Promise((r) => setImmediate(r));
  assert.equal(drawn.length, 1);
  const seen = media.stats();
  assert.equal(seen.frames, 1);
  assert.equal(seen.loudestDb, -12);
  assert.deepEqual(JSON.parse(JSON.stringify(seen.connections.map((c) => [c.frames, c.loudestDb]))), [[1, -12]]);
  media.clear();
  assert.equal(media.stats().frames, 0);
  assert.equal(media.stats().loudestDb, -1000);
});
