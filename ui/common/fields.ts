// Fields of a server answer read one at a time: a field of the wrong type reads as empty
// instead of breaking the view.
export type Rec = Record<string, unknown>;

export const isRecord = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
export const text = (v: unknown): string => (typeof v === "string" ? v : "");
// An id as text: the server sends some ids as numbers.
export const idText = (v: unknown): string =>
  typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "";
