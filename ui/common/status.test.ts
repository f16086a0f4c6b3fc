import { describe, expect, it } from "vitest";
import { statusLabel } from "./status";

describe("statusLabel", () => {
  it("names the six statuses and nothing else", () => {
    expect(["online", "away", "na", "dnd", "invisible", "offline", "busy", "constructor", "__proto__"].map(statusLabel))
      .toEqual(["В сети", "Отошёл", "Недоступен", "Не беспокоить", "Невидимка", "Не в сети", null, null, null]);
  });
});
