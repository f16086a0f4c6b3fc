import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EXPIRY_MS, HEARTBEAT_MS, callBusy, setCallLive, watchOtherWindows } from "./busy";

// Another window of the program, as this one hears it.
const other = () => new BroadcastChannel("tarnik-calls");
let others: BroadcastChannel[] = [];
const heard: unknown[] = [];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  watchOtherWindows();
  heard.length = 0;
  const ear = other();
  ear.onmessage = (e) => heard.push(e.data);
  others = [ear];
});
afterEach(() => {
  for (const c of others) c.close();
  vi.useRealTimers();
});

// Channel messages arrive on a later turn of the event loop.
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}

describe("a call in another window of the program", () => {
  it("counts as busy while that window says so, and stops counting when it ends or goes silent", async () => {
    const chatWindow = other();
    others.push(chatWindow);
    expect(callBusy()).toBe(false);
    chatWindow.postMessage({ from: "chat-5", live: true });
    await settle();
    expect(callBusy()).toBe(true);
    chatWindow.postMessage({ from: "chat-5", live: false });
    await settle();
    expect(callBusy()).toBe(false);

    // A window that vanished without a word stops counting after the expiry.
    chatWindow.postMessage({ from: "chat-6", live: true });
    await settle();
    vi.advanceTimersByTime(EXPIRY_MS - 1);
    expect(callBusy()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(callBusy()).toBe(false);

    for (const junk of [null, "live", { from: 5, live: true }, { from: "x" }]) chatWindow.postMessage(junk);
    await settle();
    expect(callBusy()).toBe(false);
  });

  it("this window's call is announced, repeated while it lasts, and its end told", async () => {
    const token = {};
    setCallLive(token, true);
    expect(callBusy()).toBe(true);
    await settle();
    expect(heard).toMatchObject([{ live: true }]);
    vi.advanceTimersByTime(HEARTBEAT_MS);
    await settle();
    expect(heard).toMatchObject([{ live: true }, { live: true }]);
    setCallLive(token, false);
    await settle();
    expect(heard.at(-1)).toMatchObject({ live: false });
    vi.advanceTimersByTime(HEARTBEAT_MS * 3);
    await settle();
    expect(heard).toHaveLength(3);
    expect(callBusy()).toBe(false);
  });
});
