import { beforeEach, describe, expect, it, vi } from "vitest";
import type { UiState } from "./index";
import type { ServerStickerPack } from "./records";
import { ME, makeStore } from "./testStore";
import { answer, callsOf, fail, resetFake } from "./workspace.testkit";

vi.mock("../api/core", async (real) => ({
  ...(await real<typeof import("../api/core")>()),
  ...(await import("./workspace.testkit")),
}));

const newStore = (preset: Partial<UiState> = {}) => makeStore(preset);

beforeEach(() => {
  resetFake();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

describe("commands and their argument keys", () => {
  const cases: [string, (s: UiState) => Promise<unknown>, string, Record<string, unknown>][] = [
    ["buyItem, options not given", (s) => s.buyItem("sticker_pack", "p1"), "server_buy",
      { itemType: "sticker_pack", itemId: "p1", toPk: null, message: null, isAnonymous: false }],
    ["buyItem as a gift", (s) => s.buyItem("gift", "g1", { toPk: "PK2", message: "с праздником", isAnonymous: true }),
      "server_buy", { itemType: "gift", itemId: "g1", toPk: "PK2", message: "с праздником", isAnonymous: true }],
    ["sendGift", (s) => s.sendGift("g1", "PK2", "привет"), "server_send_gift",
      { giftId: "g1", toPk: "PK2", message: "привет", isAnonymous: false }],
    ["sendGift without a message leaves it out", (s) => s.sendGift("g1", "PK2", ""), "server_send_gift",
      { giftId: "g1", toPk: "PK2", isAnonymous: false }],
  ];

  it.each(cases)("%s", async (_name, act, cmd, args) => {
    const store = newStore({ identity: ME });
    await act(store.getState());
    expect(callsOf(cmd)).toStrictEqual([args]);
  });
});

function pack(id: string, isActive: boolean): ServerStickerPack {
  return {
    id, name: id, description: "", cover_url: "", price: 0, is_free: true, is_active: isActive,
    stickers: [], is_purchased: true,
  };
}

// The packs the composer offers come from the store's answer, or the own list without it.
describe("own stickers", () => {
  let store = newStore();
  const st = () => store.getState();
  beforeEach(() => {
    store = newStore();
  });

  const a = pack("a", true);
  const b = pack("b", false);
  const c = pack("c", true);

  it.each([
    ["the store's packs", () => ({ sticker_packs: [a, b], gifts: [], my_sticker_packs: [c] }), null, [a]],
    ["the own packs when the store lists none", () => ({ sticker_packs: [], gifts: [], my_sticker_packs: [b, c] }), null, [c]],
    ["nothing when neither list is there", () => ({ sticker_packs: [], gifts: [] }), null, []],
    ["the own stickers when the store fails", () => { throw "Not connected to server"; }, () => [a, b, c], [a, c]],
  ])("keeps the active packs of %s", async (_, storeAnswer, mine, expected) => {
    answer("server_get_store", storeAnswer);
    if (mine) answer("server_get_my_stickers", mine);
    store.setState({ myStickers: [pack("old", true)] });
    await st().loadMyStickers();
    expect(st().myStickers).toEqual(expected);
    expect(callsOf("server_get_my_stickers")).toHaveLength(mine ? 1 : 0);
  });

  it("keeps the former packs when both reads fail", async () => {
    fail("server_get_store", "Not connected to server");
    fail("server_get_my_stickers", "Not connected to server");
    store.setState({ myStickers: [a] });
    await expect(st().loadMyStickers()).resolves.toBeUndefined();
    expect(st().myStickers).toEqual([a]);
  });
});
