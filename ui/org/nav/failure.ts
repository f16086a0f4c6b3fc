// The text a dialog shows for a failed action: the failure's own message when it carries one,
// else the dialog's fixed text. Command failures arrive as plain texts, so they show the
// fixed text.
export function failureText(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : fallback;
}

type Outcome<T> = { made: T; error?: undefined } | { made?: undefined; error: string };

// A dialog's server call: what it made, or the text to show when it failed or answered
// nothing (the failure itself goes to the console under `what`).
export async function attempt<T>(what: string, call: () => Promise<T | null>, failed: string): Promise<Outcome<T>> {
  try {
    const made = await call();
    return made ? { made } : { error: failed };
  } catch (e) {
    console.warn(what, e);
    return { error: failureText(e, failed) };
  }
}
