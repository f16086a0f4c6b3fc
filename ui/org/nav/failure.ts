// The text a dialog shows for a failed action: the failure's own message when it carries one,
// else the dialog's fixed text. Command failures arrive as plain texts, so they show the
// fixed text.
export function failureText(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : fallback;
}

