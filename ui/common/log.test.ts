import { afterEach, describe, expect, it, vi } from "vitest";
import { partLog } from "./log";

afterEach(() => vi.restoreAllMocks());

describe("partLog", () => {
  it("writes one line naming the part, what failed and the error's text", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const log = partLog("chat");
    log.warn("older messages", new Error("Not connected to server"));
    log.warn("drop ignored");
    log.failed("mark_read")("Not authenticated");
    log.quietly("reload", Promise.reject({ code: 5 }));
    log.quietly("nothing to wait for", undefined);
    log.quietly("went well", Promise.resolve(1));
    await new Promise((r) => setTimeout(r, 0));
    expect(warn.mock.calls).toEqual([
      ["[chat] older messages:", "Not connected to server"],
      ["[chat] drop ignored"],
      ["[chat] mark_read:", "Not authenticated"],
      ["[chat] reload:", "[object Object]"],
    ]);
  });
});
