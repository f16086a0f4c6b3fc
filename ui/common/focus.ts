// Focus the page moves by itself once something has finished (a chat view that has arrived, a
// delay after a switch, a send that came back) lands some time after the user's action. By
// then the user may be typing in a dialog opened meanwhile (the global search, say): taking
// the focus from its field would send the rest of their keys into another text. A field of an
// open modal dialog keeps the focus; anywhere else the focus moves as asked.

const EDITABLE = "input, textarea, select, [contenteditable]:not([contenteditable='false'])";

// Focuses `el` unless the user is in a field of a modal dialog that `el` is not part of.
// Returns whether it focused.
export function takeFocus(el: HTMLElement | null | undefined): boolean {
  if (!el || !el.isConnected) return false;
  const now = document.activeElement;
  if (now instanceof HTMLElement && now !== el && now.matches(EDITABLE)) {
    const dialog = now.closest("[aria-modal='true']");
    if (dialog && !dialog.contains(el)) return false;
  }
  el.focus();
  return true;
}
