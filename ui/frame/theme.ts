// The colour scheme, skin, contrast and zoom on the document element.
import { invoke } from "../api/core";

type Scheme = "dark" | "light";

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function systemScheme(): Scheme {
  try {
    return window.matchMedia(DARK_QUERY).matches ? "dark" : "light";
  } catch {
    return "light";
  }
}

function setScheme(s: Scheme): void {
  document.documentElement.setAttribute("data-theme", s);
}

// Shows a theme setting at once ("system" and anything unknown take the system's scheme);
// returns the scheme shown.
export function applyTheme(setting: unknown): Scheme {
  const scheme = resolveScheme(setting, systemScheme());
  setScheme(scheme);
  return scheme;
}

// The whole page's zoom, as a percentage. Each change lays the whole page out again, so
// the value shown already is left alone, and 100 % is no zoom at all.
export function applyZoom(percent: number): void {
  const style = document.documentElement.style;
  const value = percent === 100 ? "" : `${percent}%`;
  if (style.getPropertyValue("zoom") === value) return;
  if (value === "") style.removeProperty("zoom");
  else style.setProperty("zoom", value);
}

export function applyContrast(high: boolean): void {
  const root = document.documentElement;
  if (high === (root.getAttribute("data-contrast") === "high")) return;
  if (high) root.setAttribute("data-contrast", "high");
  else root.removeAttribute("data-contrast");
}

// The setting wins when it names a scheme; "system" (or anything else) follows the system.
export function resolveScheme(setting: unknown, system: Scheme): Scheme {
  return setting === "dark" || setting === "light" ? setting : system;
}

export function applySkin(skin: unknown): void {
  const root = document.documentElement;
  if (typeof skin === "string" && skin !== "" && skin !== "terminal") root.setAttribute("data-theme-skin", skin);
  else root.removeAttribute("data-theme-skin");
}

// Zoom and high contrast are local preferences of this device, kept in local storage (the
// settings screen writes them); start-up and that screen read them by these rules.
export const ZOOM_KEY = "uiScale";
export const CONTRAST_KEY = "highContrast";
const ZOOM_DEFAULT = 100;

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// The scheme last applied, kept on this device so that the next start draws its first frame
// in it before the settings arrive. The boot script of index.html reads the same key.
export const THEME_KEY = "tarnik_theme";

export function storedScheme(): string | null {
  return readStored(THEME_KEY);
}

// A webview that refuses storage only costs the next start its first-frame guess.
export function rememberScheme(scheme: Scheme): void {
  try {
    localStorage.setItem(THEME_KEY, scheme);
  } catch {
    /* the next start asks the settings anyway */
  }
}

// The stored zoom as a whole percentage; 100 when absent or not a positive number.
export function readZoom(): number {
  const n = Number.parseInt(readStored(ZOOM_KEY) ?? "", 10);
  return Number.isFinite(n) && n > 0 ? n : ZOOM_DEFAULT;
}

export function readContrast(): boolean {
  return readStored(CONTRAST_KEY) === "true";
}

// Zoom and contrast as the settings screen left them.
export function applyDisplayPrefs(): void {
  applyZoom(readZoom());
  applyContrast(readContrast());
}

// Reads the settings once and follows the system's scheme from then on. Returns the
// function that stops following it.
export function startTheme(): () => void {
  let mq: MediaQueryList | null = null;
  const follow = () => setScheme(systemScheme());
  try {
    mq = window.matchMedia(DARK_QUERY);
    mq.addEventListener("change", follow);
  } catch {
    mq = null;
  }
  let alive = true;
  invoke<{ theme?: unknown; theme_skin?: unknown } | null>("get_settings")
    .then((s) => {
      if (!alive) return;
      const scheme = resolveScheme(s?.theme, systemScheme());
      setScheme(scheme);
      rememberScheme(scheme);
      applySkin(s?.theme_skin);
    })
    .catch((e: unknown) => {
      // Without settings the system's scheme applies.
      if (alive) follow();
      console.warn("[theme] settings not read:", e);
    });
  applyDisplayPrefs();
  return () => {
    alive = false;
    mq?.removeEventListener("change", follow);
  };
}
