// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import {
  chatIdFromQuery, clampColumn, columnFromStored, downloadStep, DOWNLOAD_START, giftToast,
  isPageName, isPermissionFailure, isStatusName, unreadTotal, windowTitle, callerName,
  type DownloadProgress, type DownloadStep,
} from "./rules";
import type { DbContact } from "../store/records";

describe("window title", () => {
  it.each([
    [[], "Tarnik"],
    [[0, 0], "Tarnik"],
    [[1], "(1) Tarnik"],
    [[40, 59], "(99) Tarnik"],
    [[50, 50], "(99+) Tarnik"],
    [[100, 50], "(99+) Tarnik"],
  ])("unread %j gives %s", (counts, title) => {
    expect(windowTitle(unreadTotal(counts.map((unread_count) => ({ unread_count }))))).toBe(title);
  });

  it("counts a missing or broken count as nothing", () => {
    const chats = [{ unread_count: 3 }, {} as { unread_count: number }, { unread_count: NaN }, { unread_count: -2 }];
    expect(unreadTotal(chats)).toBe(3);
  });
});

describe("left column width", () => {
  it.each([
    [100, 180], [179.6, 180], [180, 180], [300, 300], [420, 420], [500, 420], [NaN, 260],
  ])("clamps %s to %s", (w, out) => expect(clampColumn(w)).toBe(out));

  it.each([
    [null, 260], ["", 260], ["abc", 260], ["12px", 260], ["300", 300], ["50", 180], ["9000", 420],
  ])("reads stored %j as %s", (text, out) => expect(columnFromStored(text)).toBe(out));
});

describe("download progress", () => {
  const run = (steps: DownloadStep[]) =>
    steps.reduce<DownloadProgress[]>((acc, s) => [...acc, downloadStep(acc[acc.length - 1], s)], [DOWNLOAD_START]).slice(1);

  it("never shows 100 before the end, and 100 at the end", () => {
    const seen = run([
      { event: "Started", contentLength: 1000 },
      { event: "Progress", chunkLength: 500 },
      { event: "Progress", chunkLength: 499 },
      { event: "Progress", chunkLength: 1 },
      { event: "Finished" },
    ]).map((p) => p.percent);
    expect(seen).toEqual([0, 50, 99, 99, 100]);
  });

  it("with no size known the share stays unknown until the end", () => {
    const seen = run([{ event: "Started" }, { event: "Progress", chunkLength: 4096 }, { event: "Finished" }]);
    expect(seen.map((p) => p.percent)).toEqual([null, null, 100]);
    expect(seen[1].downloaded).toBe(4096);
  });

  it("rounds to whole per cent", () => {
    const [, p] = run([{ event: "Started", contentLength: 3 }, { event: "Progress", chunkLength: 1 }]);
    expect(p.percent).toBe(33);
  });
});

describe("values from the tray", () => {
  it.each([
    ["main", true], ["settings", true], ["onboarding", true],
    ["", false], ["Main", false], ["javascript:alert(1)", false], [null, false], [1, false], [{}, false], [["main"], false],
  ])("page %j allowed: %s", (v, ok) => expect(isPageName(v)).toBe(ok));

  it.each([
    ["online", true], ["away", true], ["na", true], ["dnd", true], ["invisible", true],
    ["offline", false], ["busy", false], ["ONLINE", false], [undefined, false], [0, false],
  ])("status %j allowed: %s", (v, ok) => expect(isStatusName(v)).toBe(ok));
});

describe("update failures", () => {
  it.each([
    ["Failed to write: Permission denied (os error 13)", true],
    ["no permission to replace the file", true],
    ["os error 13", true],
    ["signature mismatch", false],
    ["PERMISSION", false],
  ])("%s → permission %s", (m, ok) => expect(isPermissionFailure(m)).toBe(ok));
});

describe("names and texts", () => {
  const contact = (pk: string, nickname: string, local_alias: string | null) =>
    ({ public_key: pk, nickname, local_alias }) as DbContact;
  const contacts = [contact("AAA", "anna", "Аня"), contact("BBB", "boris", null), contact("CCC", "", "  ")];

  it.each([
    ["AAA", "Аня"], ["BBB", "boris"], ["CCC", "CCC"], ["0123456789abcdef", "0123456789"],
  ])("caller %s is named %s", (pk, name) => expect(callerName(contacts, pk)).toBe(name));

  it("names a gift with and without a message", () => {
    expect(giftToast("Торт", "Аня", "С днём рождения")).toEqual({ title: "Подарок: Торт", body: "От Аня: С днём рождения" });
    expect(giftToast("Торт", "Аня", "")).toEqual({ title: "Подарок: Торт", body: "От Аня" });
  });

  it.each([
    ["", null], ["?chat=12", 12], ["?chat=7x", 7], ["?chat=abc", null], ["?chat=", null], ["?x=1&chat=-3", -3],
  ])("chat window query %j gives %j", (q, id) => expect(chatIdFromQuery(q)).toBe(id));
});
