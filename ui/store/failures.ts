// How the store's actions let failures go that nobody waits for: noted in the page's one
// warning format (common/log), and nothing else.
import { partLog } from "../common/log";

const log = partLog("store");

// Background refreshes nobody waits for must not surface as unhandled rejections; the next
// refresh repairs what they missed.
export function quietly(what: string, p: Promise<unknown>): void {
  log.quietly(what, p);
}

// After a change went through on the back end, a failed refresh must not make the caller
// think the change failed (it would offer to repeat it); the next refresh catches up.
export async function refreshAfterChange(what: string, refresh: () => Promise<unknown>): Promise<void> {
  try {
    await refresh();
  } catch (e) {
    log.warn(what, e);
  }
}

// A workspace loader's failure: noted, and what is shown stays.
export function swallow(action: string) {
  return log.failed(action);
}
