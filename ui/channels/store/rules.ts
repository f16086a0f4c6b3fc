// The store's texts and the shape of its catalogue. The catalogue comes from the server and
// is read defensively: a record of the wrong shape is dropped or its fields fall back to
// empty values, so one odd entry cannot take the screen down.
import { DOWNLOAD_PAGE_URL } from "../../common/service";
import { idText, isRecord, text, type Rec } from "../../common/fields";

export interface CatalogueSticker {
  id: string;
  fileUrl: string;
  emoji: string;
}

export interface CataloguePack {
  id: string;
  name: string;
  description: string;
  coverUrl: string;
  price: number;
  isFree: boolean;
  stickers: CatalogueSticker[];
}

export interface CatalogueGift {
  id: string;
  name: string;
  description: string;
  imageUrl: string;
  price: number;
}

export interface Catalogue {
  packs: CataloguePack[];
  myPackIds: Set<string>;
  gifts: CatalogueGift[];
}

// The service the store lives on, as named to a user who is offline.
export const SERVICE_HOST = new URL(DOWNLOAD_PAGE_URL).host;

export const STORE_LOAD_FAILED = "Ошибка загрузки магазина";
// How long the success banner stays.
export const SUCCESS_MS = 3000;
// Stickers a pack card shows as a sample.
export const SAMPLE_STICKERS = 5;

export function priceText(price: number): string {
  return `${price} ₽`;
}

export function packButtonLabel(pack: CataloguePack): string {
  return pack.isFree ? "Получить" : priceText(pack.price);
}

export function giftButtonLabel(gift: CatalogueGift): string {
  return gift.price > 0 ? priceText(gift.price) : "Подарить";
}

export function boughtText(pack: CataloguePack): string {
  return `Набор «${pack.name}» куплен!`;
}

// The payment record `server_buy` answers: only a completed payment is a purchase. Anything
// else (pending, declined, an answer of another shape) names its status, cut short, as text.
const MAX_STATUS = 40;

export type PaymentOutcome = { done: true } | { done: false; status: string };

export function paymentOutcome(answer: unknown): PaymentOutcome {
  const status = typeof answer === "object" && answer !== null ? (answer as Rec).status : undefined;
  const t = typeof status === "string" ? status.trim() : "";
  if (t.toLowerCase() === "completed") return { done: true };
  return { done: false, status: t === "" ? "Unknown" : Array.from(t).slice(0, MAX_STATUS).join("") };
}

export function unfinishedText(status: string): string {
  return `Покупка не завершена: ${status}`;
}

export function giftSentText(gift: CatalogueGift): string {
  return `Подарок «${gift.name}» отправлен!`;
}

// A failure's own text, "Unknown" when it carries none.
export function failureText(e: unknown): string {
  if (typeof e === "string") return e || "Unknown";
  if (e instanceof Error) return e.message || "Unknown";
  return "Unknown";
}

// The load failure's text, or the store's own when the failure says nothing.
export function loadFailureText(e: unknown): string {
  const t = failureText(e);
  return t === "Unknown" ? STORE_LOAD_FAILED : t;
}


const amount = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const records = (v: unknown): Rec[] => (Array.isArray(v) ? v.filter(isRecord) : []);

function readPack(r: Rec): CataloguePack | null {
  const id = idText(r.id);
  if (!id) return null;
  const stickers: CatalogueSticker[] = [];
  for (const s of records(r.stickers)) {
    const sid = idText(s.id);
    if (sid) stickers.push({ id: sid, fileUrl: text(s.file_url), emoji: text(s.emoji) });
  }
  return {
    id,
    name: text(r.name),
    description: text(r.description),
    coverUrl: text(r.cover_url),
    price: amount(r.price),
    isFree: r.is_free === true,
    stickers,
  };
}

function readGift(r: Rec): CatalogueGift | null {
  const id = idText(r.id);
  if (!id) return null;
  return { id, name: text(r.name), description: text(r.description), imageUrl: text(r.image_url), price: amount(r.price) };
}

function present<T>(list: (T | null)[]): T[] {
  return list.filter((x): x is T => x !== null);
}

// The catalogue from `server_get_store`'s answer; null when the answer is not a catalogue at
// all (the screen then reports a failed load).
export function readCatalogue(raw: unknown): Catalogue | null {
  if (!isRecord(raw)) return null;
  if (!Array.isArray(raw.sticker_packs) && !Array.isArray(raw.gifts)) return null;
  const mine = present(records(raw.my_sticker_packs).map(readPack));
  return {
    packs: present(records(raw.sticker_packs).map(readPack)),
    myPackIds: new Set(mine.map((p) => p.id)),
    gifts: present(records(raw.gifts).map(readGift)),
  };
}
