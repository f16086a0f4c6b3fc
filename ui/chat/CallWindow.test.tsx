import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TEXT } from "./call/callModel";
import { CallWindow } from "./CallWindow";
import { CallSession } from "./call/session";

const core = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn() }));
vi.mock("../api/core", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../api/core")>()),
  invoke: core.invoke,
  listen: core.listen,
}));

let root: Root | null = null;
let host: HTMLElement | null = null;

afterEach(() => {
  root?.unmount();
  host?.remove();
  root = null;
  host = null;
});

const incoming = { fromPk: "PK_A", fromName: "Алиса", callType: "video" as const, offer: { type: "offer", sdp: "v=0" } };

// The ringing window is on screen before its call exists (the call is made once the window
// is in place), and is drawn again with the call only a moment later: a press in either
// moment must still count. The second is what a loaded machine shows: the call is made, and
// the user's (or a test's) press lands before the window is drawn again.
type Moment = (press: () => void) => () => void;
const moments: [string, Moment][] = [
  ["as the window is drawn", (press) => {
    const watcher = new MutationObserver(press);
    watcher.observe(host!, { childList: true, subtree: true });
    return () => watcher.disconnect();
  }],
  ["after its call is made, before it is drawn again", (press) => {
    const open = CallSession.prototype.open;
    const spy = vi.spyOn(CallSession.prototype, "open").mockImplementation(function (this: CallSession) {
      open.call(this);
      queueMicrotask(press);
    });
    return () => spy.mockRestore();
  }],
];

describe("a press on a ringing call window the moment it appears", () => {
  it.each(moments.flatMap(([moment, at]) => [
    ["Принять", moment, at, () => expect(document.querySelector('[data-testid="call-error"]')?.textContent).toBe(TEXT.noEngine)],
    ["Отклонить", moment, at, () => expect(core.invoke).toHaveBeenCalledWith("send_call_hangup", { toPk: "PK_A", reason: "declined" })],
  ] as const))("%s %s", async (name, _moment, at, outcome) => {
    core.invoke.mockReset();
    core.invoke.mockResolvedValue(null);
    core.listen.mockReturnValue(() => undefined);
    vi.stubGlobal("RTCPeerConnection", undefined);
    host = document.createElement("div");
    document.body.append(host);
    let pressed = false;
    const done = at(() => {
      const button = host?.querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`);
      if (button && !pressed) {
        pressed = true;
        button.click();
      }
    });
    root = createRoot(host);
    root.render(<CallWindow incomingCall={incoming} onEnd={() => undefined} />);
    await vi.waitFor(() => expect(pressed).toBe(true));
    done();
    await vi.waitFor(outcome);
  });
});
