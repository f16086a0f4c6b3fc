// The names of the presence states, as every screen shows them: the own status menu, the
// settings, a contact's profile and member lists. Each list keeps its own order and choice
// of states; the words are these.
import type { MyStatus } from "../store/records";

export const STATUS_LABELS: Readonly<Record<MyStatus | "offline", string>> = {
  online: "В сети",
  away: "Отошёл",
  na: "Недоступен",
  dnd: "Не беспокоить",
  invisible: "Невидимка",
  offline: "Не в сети",
};

// The name of a state; null for a value the program does not define.
export function statusLabel(status: string): string | null {
  return Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status as keyof typeof STATUS_LABELS] : null;
}
