// A key press that belongs to an input method's composition (choosing a word in a Japanese or
// Chinese input, say): Enter there confirms the word and must not send or save. Browsers mark
// it with the flag, older engines with the key code 229.
import type { KeyboardEvent } from "react";

export function inComposition(e: KeyboardEvent): boolean {
  return e.nativeEvent.isComposing || e.nativeEvent.keyCode === 229;
}
