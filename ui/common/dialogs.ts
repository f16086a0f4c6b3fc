// The webview's question and message boxes, under the names the views use. Both look up
// window.confirm / window.alert on every call (through safety.ts), so the page-test harness
// answers them (harness.answerConfirm, harness.dialogs) and Vitest spies on window.
import { alertText, confirmText } from "./safety";

// Asks a yes/no question; a webview without the box counts as "no".
export function confirmAction(text: string): boolean {
  return confirmText(text);
}

// Shows a message the user has to acknowledge.
export function alertUser(text: string): void {
  alertText(text);
}
