// The server's store: sticker packs and gifts to buy or send, and the own sticker packs the
// composer offers.
import { call } from "../api/commands";
import { errorText } from "../api/core";
import type { ServerStickerPack } from "./records";
import { domain } from "./slice";
import type { ShopActions, ShopState } from "./state";

export const shop = domain<ShopState, ShopActions>("shop", () => ({
  myStickers: [],
}), (set) => ({
  loadMyStickers: async () => {
    const active = (packs: ServerStickerPack[] | undefined) => (packs ?? []).filter((p) => p.is_active);
    try {
      const store = await call("server_get_store");
      const packs = store.sticker_packs?.length ? store.sticker_packs : store.my_sticker_packs;
      set({ myStickers: active(packs) });
      return;
    } catch (e) {
      console.warn("server_get_store:", errorText(e));
    }
    try {
      const mine = await call("server_get_my_stickers");
      set({ myStickers: active(mine) });
    } catch (e) {
      console.warn("server_get_my_stickers:", errorText(e));
    }
  },

  getStore: () => call("server_get_store"),

  // The recipient, message and anonymity of a gift bought here are not read by the command
  // today; they go along for the server.
  buyItem: (itemType, itemId, options = {}) => {
    const args = {
      itemType,
      itemId,
      toPk: options.toPk ?? null,
      message: options.message ?? null,
      isAnonymous: options.isAnonymous ?? false,
    };
    return call("server_buy", args);
  },

  // An empty message is left out, so the server stores none rather than an empty text.
  // `isAnonymous` is not read by the command today; it goes along.
  sendGift: (giftId, toPk, message, isAnonymous = false) => {
    const args = { giftId, toPk, ...(message ? { message } : {}), isAnonymous };
    return call("server_send_gift", args);
  },
}));
