import { describe, expect, it } from "vitest";
import type { Channel } from "../../store/records";
import {
  acceptDraft, channelName, draftCounter, filterChannels, formatPostDate, myChannels, POST_MAX_CHARS,
  subscriberCount,
} from "./rules";

const ch = (id: string, name: unknown, over: Partial<Channel> = {}): Channel => ({
  id, owner_pk: "", owner_nickname: "", name: name as string, description: "", avatar_url: "",
  subscriber_count: 0, is_verified: false, is_subscribed: false, is_owner: false, created_at: "", ...over,
});

describe("the list's search and tabs", () => {
  const list = [
    ch("1", "Новости Города", { is_subscribed: true }),
    ch("2", "новости спорта"),
    ch("3", "Погода", { is_owner: true }),
    ch("4", "НОВОСТИ науки", { is_owner: true, is_subscribed: true }),
    ch("5", null),
  ];

  it.each([
    ["", ["1", "2", "3", "4", "5"], ["1", "3", "4"]],
    ["новости", ["1", "2", "4"], ["1", "4"]],
    ["НоВоСтИ", ["1", "2", "4"], ["1", "4"]],
    ["погода", ["3"], ["3"]],
    ["нет такого", [], []],
  ])("search %j shows %j under «Все» and %j under «Мои»", (search, all, mine) => {
    const shown = filterChannels(list, search);
    expect(shown.map((c) => c.id)).toEqual(all);
    expect(myChannels(shown).map((c) => c.id)).toEqual(mine);
  });

  it("reads a record of the wrong shape as an empty name and a zero count", () => {
    expect([channelName(ch("x", 42)), channelName(ch("y", { a: 1 })), channelName(ch("z", undefined))])
      .toEqual(["42", "", ""]);
    expect([5, -3, "7", null, Number.NaN, "много"].map((n) => subscriberCount(ch("c", "c", { subscriber_count: n as number }))))
      .toEqual([5, 0, 7, 0, 0, 0]);
  });
});

describe("the composer's limit and counter", () => {
  const long = (n: number) => "я".repeat(n);

  it("takes a text up to the limit and refuses one character more, keeping the text as it was", () => {
    expect(acceptDraft("", long(POST_MAX_CHARS))).toHaveLength(4096);
    expect(acceptDraft(long(4096), long(4097))).toBe(long(4096));
    // A paste that would overflow is refused whole, not cut.
    expect(acceptDraft("абв", long(5000))).toBe("абв");
  });

  it.each([
    [0, null],
    [3800, null],
    [3801, { label: "3801 / 4096", full: false }],
    [4095, { label: "4095 / 4096", full: false }],
    [4096, { label: "4096 / 4096", full: true }],
  ])("at %i characters the counter is %j", (n, expected) => {
    expect(draftCounter(n)).toEqual(expected);
  });
});

describe("post dates", () => {
  it("shows day and month with two digits, then the local time; nothing for a date it cannot read", () => {
    const d = new Date(2025, 2, 5, 14, 7);
    expect(formatPostDate(d.toISOString())).toBe("05.03, 14:07");
    expect([formatPostDate("вчера"), formatPostDate(null), formatPostDate({})]).toEqual(["", "", ""]);
  });
});
