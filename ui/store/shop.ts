// The server's store: sticker packs and gifts to buy or send, and the own sticker packs the
// composer offers.
import { errorText, invoke } from "../api/core";
import type { ServerStickerPack, StoreData } from "./records";
import { domain } from "./slice";
import type { ShopActions, ShopState } from "./state";

export const shop = domain<ShopState, ShopActions>("shop", () => ({
  myStickers: [],
}), (set) => ({
  loadMyStickers: async () => {
    const active = (packs: ServerStickerPack[] | undefined) => (packs ?? []).filter((p) => p.is_active);
    try {
      const store = await invoke<StoreData>("server_get_store");
      const packs = store.sticker_packs?.length ? store.sticker_packs : store.my_sticker_packs;
      set({ myStickers: active(packs) });
      return;
    } catch (e) {
      console.warn("server_get_store:", errorText(e));
    }
    try {
      const mine = await invoke<ServerStickerPack[]>("server_get_my_stickers");
      set({ myStickers: active(mine) });
    } catch (e) {
      console.warn("server_get_my_stickers:", errorText(e));
    }
  },

  getStore: () => invoke<StoreData>("server_get_store"),

  buyItem: (itemType, itemId, options = {}) =>
    invoke("server_buy", {
      itemType,
      itemId,
      toPk: options.toPk ?? null,
      message: options.message ?? null,
      isAnonymous: options.isAnonymous ?? false,
    }),

  // An empty message is left out, so the server stores none rather than an empty text.
  sendGift: (giftId, toPk, message, isAnonymous = false) =>
    invoke("server_send_gift", { giftId, toPk, ...(message ? { message } : {}), isAnonymous }),
}));
