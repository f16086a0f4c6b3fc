// Invitation choices: the role the invited person gets and how long the token stays valid.
// The server takes the validity in hours.
export const INVITE_ROLES: readonly { value: string; label: string }[] = [
  { value: "member", label: "Участник" },
  { value: "admin", label: "Администратор" },
  { value: "guest", label: "Гость" },
];

export const INVITE_DAYS: readonly number[] = [1, 7, 30];
export const DEFAULT_INVITE_DAYS = 7;

export const validityHours = (days: number): number => days * 24;

// "1 день", "3 дня", "7 дней", "21 день", "11 дней".
export function daysText(n: number): string {
  const tens = n % 100;
  const ones = n % 10;
  let word = "дней";
  if (tens < 11 || tens > 14) {
    if (ones === 1) word = "день";
    else if (ones >= 2 && ones <= 4) word = "дня";
  }
  return `${n} ${word}`;
}

// The token of a created invitation, or "" when the answer carries none.
export function inviteToken(answer: unknown): string {
  if (typeof answer !== "object" || answer === null) return "";
  const token = (answer as { token?: unknown }).token;
  return typeof token === "string" ? token.trim() : "";
}
