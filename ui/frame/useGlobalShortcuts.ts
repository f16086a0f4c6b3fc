// The window's keyboard shortcuts, the shortcut help and the global search hang off this
// hook. They are not built yet; the frame already calls it at the place where they belong,
// so that adding them changes nothing else in the frame.
export function useGlobalShortcuts(): void {
  /* no shortcuts yet */
}
