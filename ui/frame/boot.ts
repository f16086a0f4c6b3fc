// The document's colour scheme before the first render: the stored choice, else the
// system's (an empty value counts as none). Storage access can throw in a locked-down
// webview; that counts as no choice.
import { storedScheme, systemScheme } from "./theme";

export function applyBootTheme(): void {
  const root = document.documentElement;
  const stored = storedScheme();
  const dark = stored === "dark" || ((stored === null || stored === "") && systemScheme() === "dark");
  root.setAttribute("data-theme", dark ? "dark" : "light");
}
