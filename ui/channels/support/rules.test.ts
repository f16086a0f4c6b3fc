import { describe, expect, it } from "vitest";
import { entryTime, lastStatus, readHistory, sameEntries, statusLabel, statusTone, takeReplies, type SupportEntry } from "./rules";

describe("readHistory", () => {
  it("flattens requests and replies and interleaves them by time, whatever request a reply belongs to", () => {
    const h = readHistory([
      { id: 1, message: "первый", created_at: "2026-01-01T10:00:00Z", status: "resolved",
        replies: [{ id: 11, message: "ответ на первый", created_at: "2026-01-01T12:00:00Z" }] },
      { id: 2, message: "второй", created_at: "2026-01-01T11:00:00Z", status: "open" },
      { id: 3, message: "третий", created_at: "2026-01-01T13:00:00Z", status: "in_progress", replies: null },
    ])!;
    expect(h.entries.map((e) => e.id)).toEqual(["t-1", "t-2", "r-11", "t-3"]);
    expect(h.entries[2]).toEqual({ id: "r-11", text: "ответ на первый", isUser: false, time: "2026-01-01T12:00:00Z" });
    expect(h.entries[0]).toEqual({ id: "t-1", text: "первый", isUser: true, time: "2026-01-01T10:00:00Z", status: "resolved" });
    expect(h.replyIds).toEqual(["11"]);
  });

  it("equal times keep a request ahead of its reply", () => {
    const h = readHistory([{ id: "a", message: "q", created_at: "T", replies: [{ id: "b", message: "r", created_at: "T" }] }])!;
    expect(h.entries.map((e) => e.id)).toEqual(["t-a", "r-b"]);
  });

  it.each([["null", null], ["an object", { data: [] }], ["a text", "[]"]])("an answer that is not a list (%s) is none", (_n, raw) => {
    expect(readHistory(raw)).toBeNull();
  });

  it("odd records are skipped, odd fields read as empty", () => {
    const h = readHistory([null, 5, { message: "без id", replies: [{ id: 9, message: 42 }] }, { id: 4, message: { x: 1 } }])!;
    expect(h.entries).toEqual([
      { id: "r-9", text: "", isUser: false, time: "" },
      { id: "t-4", text: "", isUser: true, time: "" },
    ]);
    expect(h.replyIds).toEqual(["9"]);
  });
});

describe("takeReplies: when a reply counts as unread", () => {
  const run = (steps: { ids: string[]; visible: boolean }[]) => {
    let seen: ReadonlySet<string> = new Set();
    return steps.map((s) => {
      const r = takeReplies(seen, s.ids, s.visible);
      seen = r.seen;
      return r.unread;
    });
  };

  it.each([
    ["the first reply ever seen is not news", [{ ids: ["1"], visible: false }], [0]],
    ["a second new reply while hidden is", [{ ids: ["1"], visible: false }, { ids: ["1", "2"], visible: false }], [0, 1]],
    ["a new reply while visible is not", [{ ids: ["1"], visible: false }, { ids: ["1", "2"], visible: true }], [0, 0]],
    ["at the first load, each reply after the first counts when hidden", [{ ids: ["1", "2", "3"], visible: false }], [2]],
    ["at the first load while visible, none counts", [{ ids: ["1", "2", "3"], visible: true }], [0]],
    ["replies seen while visible are not news later", [{ ids: ["1", "2"], visible: true }, { ids: ["1", "2"], visible: false }], [0, 0]],
    ["no replies, then one: still the first", [{ ids: [], visible: false }, { ids: ["5"], visible: false }], [0, 0]],
  ])("%s", (_name, steps, want) => expect(run(steps)).toEqual(want));

  it("does not change the set it was given", () => {
    const seen = new Set(["1"]);
    takeReplies(seen, ["2"], false);
    expect([...seen]).toEqual(["1"]);
  });
});

describe("status and time", () => {
  it.each([
    ["open", "Открыт", "open"],
    ["in_progress", "В работе", "in-progress"],
    ["resolved", "Решён", "resolved"],
    ["closed", "Закрыт", "other"],
    ["waiting", "waiting", "other"],
    ["toString", "toString", "other"],
  ])("%s", (status, label, tone) => {
    expect(statusLabel(status)).toBe(label);
    expect(statusTone(status)).toBe(tone);
  });

  it("the last request with a status gives the chip; replies have none", () => {
    const e = (id: string, isUser: boolean, status?: string): SupportEntry => ({ id, text: "", isUser, time: "", status });
    expect(lastStatus([e("t-1", true, "open"), e("t-2", true, "resolved"), e("r-1", false), e("tmp-1", true)])).toBe("resolved");
    expect(lastStatus([e("r-1", false)])).toBeNull();
  });

  it("a time text shows as hours and minutes, anything else as nothing", () => {
    const local = new Date(2026, 0, 2, 9, 5).toISOString();
    expect(entryTime(local)).toBe("09:05");
    expect(entryTime("вчера")).toBe("");
    expect(entryTime("")).toBe("");
  });

  it("sameEntries compares what is shown", () => {
    const a: SupportEntry[] = [{ id: "t-1", text: "x", isUser: true, time: "T", status: "open" }];
    expect(sameEntries(a, [{ ...a[0] }])).toBe(true);
    expect(sameEntries(a, [{ ...a[0], status: "resolved" }])).toBe(false);
    expect(sameEntries(a, [])).toBe(false);
  });
});
