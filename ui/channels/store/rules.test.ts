import { describe, expect, it } from "vitest";
import {
  boughtText, failureText, giftButtonLabel, giftSentText, loadFailureText, packButtonLabel, readCatalogue,
  SERVICE_HOST, type CatalogueGift, type CataloguePack,
} from "./rules";

const pack = (over: Partial<CataloguePack> = {}): CataloguePack => ({
  id: "p", name: "Медведи", description: "", coverUrl: "", price: 99, isFree: false, stickers: [], ...over,
});
const gift = (over: Partial<CatalogueGift> = {}): CatalogueGift => ({
  id: "g", name: "Роза", description: "", imageUrl: "", price: 50, ...over,
});

describe("labels and texts", () => {
  it.each([
    ["a paid pack shows its price", packButtonLabel(pack({ price: 149 })), "149 ₽"],
    ["a free pack is taken, whatever its price says", packButtonLabel(pack({ isFree: true, price: 10 })), "Получить"],
    ["a paid gift shows its price", giftButtonLabel(gift({ price: 50 })), "50 ₽"],
    ["a gift with price 0 is given", giftButtonLabel(gift({ price: 0 })), "Подарить"],
    ["a fractional price as it is", giftButtonLabel(gift({ price: 12.5 })), "12.5 ₽"],
    ["bought", boughtText(pack()), "Набор «Медведи» куплен!"],
    ["gift sent", giftSentText(gift()), "Подарок «Роза» отправлен!"],
  ])("%s", (_name, got, want) => expect(got).toBe(want));

  it.each([
    ["a failure's text", "Buy error 402 Payment Required: ", "Buy error 402 Payment Required: "],
    ["an empty text", "", "Unknown"],
    ["an Error", new Error("boom"), "boom"],
    ["nothing", undefined, "Unknown"],
    ["an object", { code: 1 }, "Unknown"],
  ])("failureText: %s", (_name, e, want) => expect(failureText(e)).toBe(want));

  it("a load failure without a text gets the store's own", () => {
    expect(loadFailureText("")).toBe("Ошибка загрузки магазина");
    expect(loadFailureText("Not connected to server")).toBe("Not connected to server");
  });

  it("the offline text names the service's host", () => {
    expect(SERVICE_HOST).toBe("tarnik.app");
  });
});

describe("readCatalogue", () => {
  it("reads packs, owned packs and gifts", () => {
    const c = readCatalogue({
      sticker_packs: [{ id: "a", name: "A", description: "d", cover_url: "https://x/c.png", price: 5, is_free: false,
        stickers: [{ id: "s1", file_url: "https://x/1.png", emoji: "🙂" }] }],
      my_sticker_packs: [{ id: "a", name: "A" }],
      gifts: [{ id: 7, name: "Роза", image_url: "https://x/r.png", price: 0 }],
    });
    expect(c).not.toBeNull();
    expect(c!.packs).toEqual([{ id: "a", name: "A", description: "d", coverUrl: "https://x/c.png", price: 5, isFree: false,
      stickers: [{ id: "s1", fileUrl: "https://x/1.png", emoji: "🙂" }] }]);
    expect([...c!.myPackIds]).toEqual(["a"]);
    expect(c!.gifts).toEqual([{ id: "7", name: "Роза", description: "", imageUrl: "https://x/r.png", price: 0 }]);
  });

  it.each([
    ["null", null],
    ["a text", "<b>oops</b>"],
    ["a list", [1, 2]],
    ["an object without lists", { error: "x" }],
  ])("an answer that is not a catalogue (%s) reads as none", (_name, raw) => {
    expect(readCatalogue(raw)).toBeNull();
  });

  it("odd records are dropped or fall back to empty values, the rest stays", () => {
    const c = readCatalogue({
      sticker_packs: [null, "x", { name: "без id" }, { id: "ok", name: 5, price: "99", is_free: "yes", stickers: "none" }],
      gifts: { not: "a list" },
    })!;
    expect(c.packs).toEqual([{ id: "ok", name: "", description: "", coverUrl: "", price: 0, isFree: false, stickers: [] }]);
    expect(c.gifts).toEqual([]);
    expect(c.myPackIds.size).toBe(0);
  });
});
