import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TEXT } from "./call/callModel";
import { CallWindow } from "./CallWindow";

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
// is in place): a press in that moment must still count.
describe("a press on a ringing call window the moment it appears", () => {
  it.each([
    ["Принять", () => expect(document.querySelector('[data-testid="call-error"]')?.textContent).toBe(TEXT.noEngine)],
    ["Отклонить", () => expect(core.invoke).toHaveBeenCalledWith("send_call_hangup", { toPk: "PK_A", reason: "declined" })],
  ])("%s", async (name, outcome) => {
    core.invoke.mockResolvedValue(null);
    core.listen.mockReturnValue(() => undefined);
    vi.stubGlobal("RTCPeerConnection", undefined);
    host = document.createElement("div");
    document.body.append(host);
    let pressed = false;
    // Pressed in the same moment the button is drawn, before anything else of the page runs.
    const watcher = new MutationObserver(() => {
      const button = host?.querySelector<HTMLButtonElement>(`button[aria-label="${name}"]`);
      if (button && !pressed) {
        pressed = true;
        button.click();
      }
    });
    watcher.observe(host, { childList: true, subtree: true });
    root = createRoot(host);
    root.render(<CallWindow incomingCall={incoming} onEnd={() => undefined} />);
    await vi.waitFor(() => expect(pressed).toBe(true));
    watcher.disconnect();
    await vi.waitFor(outcome);
  });
});
