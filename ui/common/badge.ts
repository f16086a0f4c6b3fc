// A count on a badge, the same on every screen (chat tabs, the contact list, the organisation's
// channels and activity, the "new messages" button): nothing at 0 (or for anything that is
// not a positive number), "99+" above 99.
export function countBadge(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return "";
  return n > 99 ? "99+" : String(Math.floor(n));
}
