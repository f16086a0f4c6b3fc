// What the user reads when an organisation command was refused: a fixed lead saying what did
// not happen, then the program's own text (the server's reason, already capped by the
// program). It is always drawn as a text node.
import { errorText } from "../api/core";

export function failureText(lead: string, e: unknown): string {
  const why = errorText(e).trim();
  return why === "" ? lead : `${lead}: ${why}`;
}
