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

// Zoom and contrast as the settings screen left them in local storage.
export function applyDisplayPrefs(): void {
  try {
    const scale = localStorage.getItem("uiScale");
    if (scale !== null) {
      const n = Number(scale);
      if (scale.trim() !== "" && Number.isFinite(n) && n > 0) applyZoom(n);
    }
    if (localStorage.getItem("highContrast") === "true") applyContrast(true);
  } catch {
    /* no storage: defaults */
  }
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
      try {
        localStorage.setItem("tarnik_theme", scheme);
      } catch {
        /* remembered next time, perhaps */
      }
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
