import { describe, expect, it } from "vitest";
import type { DbContact } from "../../store/records";
import { activityCounts, barShapes, presenceText, searchHits, searchQuery } from "./rules";

const NOW = Date.UTC(2025, 2, 14, 10, 30); // 10:30 UTC on a Friday
const SEC = NOW / 1000;
const DAY = 86_400;

function contact(public_key: string, nickname: string, local_alias: string | null = null): DbContact {
  return {
    id: 1, public_key, nickname, local_alias, status: "offline", status_text: null, last_seen: null, notes: null,
    is_blocked: false, is_favorite: false, added_at: 0, verified: false, avatar_data: null, local_folder: null,
  };
}

describe("presenceText", () => {
  it.each([
    ["online", 0, "В сети"],
    ["away", null, "не в сети"],
    ["offline", SEC - 59, "был(а) в сети только что"],
    ["offline", SEC - 60, "был(а) в сети 1 мин назад"],
    ["offline", SEC - 3599, "был(а) в сети 59 мин назад"],
    ["offline", SEC - 3600, "был(а) в сети 1 ч назад"],
    ["dnd", SEC - DAY + 1, "был(а) в сети 23 ч назад"],
    ["offline", SEC - 3 * DAY, "был(а) в сети 3 д назад"],
  ] as const)("%s, last seen %s", (status, lastSeen, text) => {
    expect(presenceText(status, lastSeen, NOW)).toBe(text);
  });
});

describe("activityCounts", () => {
  it("counts whole UTC days, today last, and nothing from seven days ago or the future", () => {
    const midnight = Math.floor(SEC / DAY) * DAY;
    const at = (t: number) => ({ timestamp: t });
    const counts = activityCounts([
      at(SEC), at(midnight), // today, twice
      at(midnight - 1), // the last second of yesterday
      at(midnight - 6 * DAY), // six days ago: the first bar
      at(midnight - 6 * DAY - 1), // seven days ago: not counted
      at(SEC + 2 * DAY), // a clock ahead: not counted
    ], NOW);
    expect(counts).toEqual([1, 0, 0, 0, 0, 1, 2]);
    expect(activityCounts([], NOW)).toEqual([0, 0, 0, 0, 0, 0, 0]);
  });
});

describe("barShapes", () => {
  it("scales to the busiest day with a floor for small counts", () => {
    const bars = barShapes([0, 1, 100, 50, 0, 0, 4]);
    expect(bars.map((b) => b.height)).toEqual([0, 2, 24, 12, 0, 0, 2]);
    expect(bars.map((b) => b.active)).toEqual([false, true, true, true, false, false, true]);
    expect(bars[0].opacity).toBe(0.3);
    expect(bars[2].opacity).toBe(1);
    expect(bars[3].opacity).toBe(0.875);
    // With one message in all, that day is a full bar.
    expect(barShapes([0, 0, 0, 0, 0, 0, 1])[6]).toEqual({ height: 24, opacity: 1, active: true });
  });
});

describe("searchHits", () => {
  const me = "MYKEY1111111111111111";
  const contacts = [contact("ANNAKEY1", "anna", "Аня"), contact("BORISKEY", "boris"), contact(me, "me")];
  const lan = [{ public_key: "LANKEY", nickname: "Борис-ноут", addr: "10.0.0.2" }, { public_key: "ANNAKEY1", nickname: "anna2" }];
  const p2p = [{ peer_id: "12D3KooWBorisPeerIdentity", tarnik_pk: "P2PKEY" }, { peer_id: "12D3KooWBoris-nokey" }];

  it("takes the query trimmed, lower-cased and without one leading @", () => {
    expect(searchQuery("  @@Anna ")).toBe("@anna");
    expect(searchHits("@a", contacts, [], [], me)).toEqual([]);
  });

  it("gathers contacts, then LAN and P2P peers, without the own key or repeats", () => {
    expect(searchHits("БОР", contacts, lan, p2p, me)).toEqual([{ pk: "LANKEY", name: "Борис-ноут", source: "lan" }]);
    expect(searchHits("boris", contacts, lan, p2p, me)).toEqual([
      { pk: "BORISKEY", name: "boris", source: "contact" },
      { pk: "P2PKEY", name: "12D3KooWBori…", source: "p2p" },
    ]);
    // The alias is the contact's name; the nickname behind it is not searched.
    expect(searchHits("anna", contacts, lan, p2p, me)).toEqual([{ pk: "ANNAKEY1", name: "Аня", source: "contact" }]);
    expect(searchHits("annakey", contacts, lan, p2p, me)).toEqual([{ pk: "ANNAKEY1", name: "Аня", source: "contact" }]);
    expect(searchHits("mykey", contacts, lan, p2p, me)).toEqual([]);
  });
});
