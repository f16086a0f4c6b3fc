// Zoom and high contrast: local preferences of this device, shown and stored the moment
// they change (they are not part of the settings record).
import { applyContrast, applyZoom, CONTRAST_KEY, ZOOM_KEY } from "../theme";

export { readContrast, readZoom } from "../theme";

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    console.warn(`[settings] ${key} could not be stored`);
  }
}

export function setZoom(percent: number): void {
  applyZoom(percent);
  write(ZOOM_KEY, String(percent));
}

export function setContrast(high: boolean): void {
  applyContrast(high);
  write(CONTRAST_KEY, high ? "true" : "false");
}
