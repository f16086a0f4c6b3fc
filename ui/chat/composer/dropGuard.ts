// A file or link dragged into the window must never replace the page: left to itself the
// webview would open a dropped file or follow a dropped link in place of the messenger.
// The window therefore takes every drag-over (so the drop stays with the page) and cancels
// every drop's default before anything else sees it. Only the file drop zones act on a
// drop, and only on its `dataTransfer.files`.

// Elements that take dropped files carry this attribute; everywhere else shows "no drop".
export const DROP_ZONE_ATTR = "data-file-drop";

function inDropZone(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(`[${DROP_ZONE_ATTR}]`) !== null;
}

// Drags that start inside the page (tabs, contact rows) are the page's own business: their
// targets say what they accept. Only drags from outside are marked "no drop" here.
let internalDrag = false;

function onDragStart(): void {
  internalDrag = true;
}

function onDragEnd(): void {
  internalDrag = false;
}

function onDragOver(e: DragEvent): void {
  e.preventDefault();
  // Capture phase: a zone's own handler runs later and may say "copy" instead.
  if (e.dataTransfer && !internalDrag && !inDropZone(e.target)) e.dataTransfer.dropEffect = "none";
}

function onDrop(e: DragEvent): void {
  e.preventDefault();
  internalDrag = false;
}

let installed = false;

// Once per window, before the first view is drawn. Returns the undo (tests).
export function installDropGuard(target: Window = window): () => void {
  if (installed) return () => undefined;
  installed = true;
  target.addEventListener("dragstart", onDragStart, true);
  target.addEventListener("dragend", onDragEnd, true);
  target.addEventListener("dragover", onDragOver, true);
  target.addEventListener("dragenter", onDragOver, true);
  target.addEventListener("drop", onDrop, true);
  return () => {
    target.removeEventListener("dragstart", onDragStart, true);
    target.removeEventListener("dragend", onDragEnd, true);
    target.removeEventListener("dragover", onDragOver, true);
    target.removeEventListener("dragenter", onDragOver, true);
    target.removeEventListener("drop", onDrop, true);
    installed = false;
    internalDrag = false;
  };
}
