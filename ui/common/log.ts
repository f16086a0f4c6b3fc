// The one way the page notes a failure it lives with (a refresh that failed, a flag that could
// not be stored): a console warning, which the shells pass on to the program's log. Each line
// names its part of the page in brackets and what failed, then the error's text, so a log
// reads the same whichever part wrote it. Only names of actions and commands go in `what`:
// never message text, keys or secrets.
import { errorText } from "../api/core";

export interface PartLog {
  // Notes one failure (with its error, when there is one).
  warn(what: string, e?: unknown): void;
  // The handler for a promise's failure: `p.catch(log.failed("reload"))`.
  failed(what: string): (e: unknown) => void;
  // A promise (or nothing) that no one waits for: its failure is only noted.
  quietly(what: string, p: Promise<unknown> | void | undefined): void;
}

export function partLog(part: string): PartLog {
  const warn = (what: string, e?: unknown) => {
    if (e === undefined) console.warn(`[${part}] ${what}`);
    else console.warn(`[${part}] ${what}:`, errorText(e));
  };
  return {
    warn,
    failed: (what) => (e) => warn(what, e),
    quietly: (what, p) => {
      if (p && typeof p.catch === "function") p.catch((e: unknown) => warn(what, e));
    },
  };
}
