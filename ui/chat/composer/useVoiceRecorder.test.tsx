import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NO_MICROPHONE, NO_RECORDING } from "./rules";
import { useVoiceRecorder } from "./useVoiceRecorder";

// A recorder and a microphone that the test drives by hand.
class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

let tracks: FakeTrack[];
let recorders: FakeRecorder[];
let supported: string[];
let micRequests: MediaStreamConstraints[];
let refuseMic: boolean;
let sends: Record<string, unknown>[];
let alerts: string[];

class FakeRecorder {
  static isTypeSupported(t: string) {
    return supported.includes(t);
  }
  state = "inactive";
  mimeType: string;
  timeslice: number | undefined;
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: (() => void) | null = null;
  // Set: stop() ends in a failure rather than with the data.
  failsAtStop = false;
  constructor(readonly stream: unknown, readonly options?: { mimeType?: string }) {
    this.mimeType = options?.mimeType ?? "audio/x-own";
    recorders.push(this);
  }
  start(timeslice?: number) {
    this.timeslice = timeslice;
    this.state = "recording";
  }
  emit(bytes: number) {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(bytes)]) });
  }
  stop() {
    if (this.failsAtStop) return this.fail();
    this.state = "inactive";
    this.onstop?.();
  }
  // A failure of the recorder's own, after it started: "error", then "stop".
  fail() {
    this.state = "inactive";
    this.onerror?.();
    this.onstop?.();
  }
}

beforeEach(() => {
  tracks = [];
  recorders = [];
  supported = ["audio/webm", "audio/ogg"];
  micRequests = [];
  refuseMic = false;
  sends = [];
  alerts = [];
  vi.stubGlobal("MediaRecorder", FakeRecorder);
  Object.defineProperty(navigator, "mediaDevices", {
    configurable: true,
    value: {
      getUserMedia: async (c: MediaStreamConstraints) => {
        micRequests.push(c);
        if (refuseMic) throw new DOMException("denied", "NotAllowedError");
        const t = new FakeTrack();
        tracks.push(t);
        return { getTracks: () => [t] };
      },
    },
  });
  window.__TARNIK__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      if (cmd === "send_file") sends.push(args);
      return null;
    },
    listen: () => () => undefined,
  };
  vi.spyOn(window, "alert").mockImplementation((t?: unknown) => {
    alerts.push(String(t));
  });
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete window.__TARNIK__;
});

async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

describe("voice recorder", () => {
  it("asks for the microphone only on the press, records webm in 200 ms slices, counts seconds, sends and stops the tracks", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const { result } = renderHook(() => useVoiceRecorder());
      expect(micRequests).toEqual([]);
      await act(async () => result.current.toggle("ANNA"));
      await flush();
      expect(micRequests).toEqual([{ audio: true }]);
      expect(result.current.recording).toBe(true);
      const rec = recorders[0];
      expect(rec.options).toEqual({ mimeType: "audio/webm" });
      expect(rec.timeslice).toBe(200);

      await act(async () => {
        vi.advanceTimersByTime(3000);
      });
      expect(result.current.seconds).toBe(3);

      rec.emit(0); // empty chunks are dropped
      rec.emit(600);
      await act(async () => result.current.toggle("ANNA"));
      await flush();
      expect(result.current.recording).toBe(false);
      expect(result.current.seconds).toBe(0);
      expect(tracks[0].stopped).toBe(true);
      expect(sends).toHaveLength(1);
      expect(sends[0].recipientPk).toBe("ANNA");
      expect(sends[0].mimeType).toBe("audio/webm");
      expect(String(sends[0].fileName)).toMatch(/^voice_\d+\.webm$/);
      expect(String(sends[0].dataBase64).length).toBe(800);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [["audio/ogg"], { mimeType: "audio/ogg" }, "audio/ogg", /\.ogg$/],
    [["audio/mp4"], { mimeType: "audio/mp4" }, "audio/mp4", /\.m4a$/],
    [[], undefined, "audio/x-own", /\.webm$/],
  ])("with support for %j the recorder gets %j and the file says %s", async (sup, options, mime, name) => {
    supported = sup;
    const { result } = renderHook(() => useVoiceRecorder());
    await act(async () => result.current.toggle("ANNA"));
    await flush();
    expect(recorders[0].options).toEqual(options);
    recorders[0].emit(300);
    await act(async () => result.current.toggle("ANNA"));
    await flush();
    expect(sends[0].mimeType).toBe(mime);
    expect(String(sends[0].fileName)).toMatch(name);
  });

  it("a recording under 100 bytes sends nothing", async () => {
    const { result } = renderHook(() => useVoiceRecorder());
    await act(async () => result.current.toggle("ANNA"));
    await flush();
    recorders[0].emit(99);
    await act(async () => result.current.toggle("ANNA"));
    await flush();
    expect(sends).toEqual([]);
    expect(tracks[0].stopped).toBe(true);
  });

  it("a refused microphone gives the alert and no recording", async () => {
    refuseMic = true;
    const { result } = renderHook(() => useVoiceRecorder());
    await act(async () => result.current.toggle("ANNA"));
    await flush();
    expect(alerts).toEqual([NO_MICROPHONE]);
    expect(result.current.recording).toBe(false);
    expect(recorders).toEqual([]);
  });

  it.each([
    ["refuses to make a recorder", "construct"],
    ["cannot start one", "start"],
  ])("an engine that %s tells the user and hands the microphone back", async (_what, failing) => {
    vi.stubGlobal("MediaRecorder", class extends FakeRecorder {
      constructor(stream: unknown, options?: { mimeType?: string }) {
        if (failing === "construct") throw new DOMException("unsupported on this platform", "NotSupportedError");
        super(stream, options);
      }
      override start(): void {
        throw new DOMException("no encoder", "NotSupportedError");
      }
    });
    const { result } = renderHook(() => useVoiceRecorder());
    await act(async () => result.current.toggle("ANNA"));
    await flush();
    expect(alerts).toEqual([NO_RECORDING]);
    expect(result.current.recording).toBe(false);
    expect(tracks[0].stopped).toBe(true);
  });

  it.each([
    ["while recording", false],
    ["when the user stops it", true],
  ])("a recorder that fails %s tells the user, sends nothing and hands the microphone back", async (_when, atStop) => {
    const { result } = renderHook(() => useVoiceRecorder());
    await act(async () => result.current.toggle("ANNA"));
    await flush();
    const rec = recorders[0];
    rec.emit(5000);
    if (atStop) {
      rec.failsAtStop = true;
      await act(async () => result.current.toggle("ANNA"));
    } else {
      act(() => rec.fail());
    }
    await flush();
    expect(alerts).toEqual([NO_RECORDING]);
    expect(result.current.recording).toBe(false);
    expect(tracks[0].stopped).toBe(true);
    expect(sends).toEqual([]);
  });

  it("leaving the view stops the tracks and throws the recording away", async () => {
    const { result, unmount } = renderHook(() => useVoiceRecorder());
    await act(async () => result.current.toggle("ANNA"));
    await flush();
    recorders[0].emit(5000);
    unmount();
    await flush();
    expect(tracks[0].stopped).toBe(true);
    expect(sends).toEqual([]);
  });

  it("a grant that arrives after a cancel is handed back at once", async () => {
    let grant!: () => void;
    const t = new FakeTrack();
    navigator.mediaDevices.getUserMedia = (() =>
      new Promise((r) => (grant = () => r({ getTracks: () => [t] } as unknown as MediaStream)))) as never;
    const { result } = renderHook(() => useVoiceRecorder());
    await act(async () => result.current.toggle("ANNA"));
    act(() => result.current.cancel());
    grant();
    await flush();
    expect(t.stopped).toBe(true);
    expect(recorders).toEqual([]);
    expect(result.current.recording).toBe(false);
  });
});
