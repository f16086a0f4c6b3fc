// The document's colour scheme before the first render: the stored choice, else the
// system's (an empty value counts as none). Storage access can throw in a locked-down
// webview; that counts as no choice.
export function applyBootTheme(): void {
  const root = document.documentElement;
  let stored: string | null = null;
  try {
    stored = localStorage.getItem("tarnik_theme");
  } catch {
    stored = null;
  }
  let systemDark = false;
  try {
    systemDark = window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    systemDark = false;
  }
  const dark = stored === "dark" || ((stored === null || stored === "") && systemDark);
  root.setAttribute("data-theme", dark ? "dark" : "light");
}
