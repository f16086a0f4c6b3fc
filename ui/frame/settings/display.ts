// Zoom and high contrast: local preferences of this device, shown and stored the moment
// they change (they are not part of the settings record).
import { applyContrast, applyZoom } from "../theme";

export const ZOOM_KEY = "uiScale";
export const CONTRAST_KEY = "highContrast";
export const ZOOM_DEFAULT = 100;

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    console.warn(`[settings] ${key} could not be stored`);
  }
}

// The stored zoom as a whole percentage; 100 when absent or not a positive number.
export function readZoom(): number {
  const n = Number.parseInt(read(ZOOM_KEY) ?? "", 10);
  return Number.isFinite(n) && n > 0 ? n : ZOOM_DEFAULT;
}

export function readContrast(): boolean {
  return read(CONTRAST_KEY) === "true";
}

export function setZoom(percent: number): void {
  applyZoom(percent);
  write(ZOOM_KEY, String(percent));
}

export function setContrast(high: boolean): void {
  applyContrast(high);
  write(CONTRAST_KEY, high ? "true" : "false");
}
