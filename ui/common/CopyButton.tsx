import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../api/core";

// How long a copy button shows its tick.
export const COPIED_MS = 2000;

interface CopyButtonProps {
  // The text to copy, or a function that gives it at the moment of the click. An empty
  // text copies nothing (the value has not arrived yet).
  text: string | (() => string);
  label?: ReactNode;
  copiedLabel?: ReactNode;
  title?: string;
  className?: string;
  disabled?: boolean;
  testId?: string;
}

// The copy behind a copy button: writes a text to the clipboard and raises `copied` for
// COPIED_MS (a new copy starts the 2 seconds again). A refused clipboard is only logged
// (never with the text: it may be a key) and raises nothing. Views with several copy
// buttons that share one tick call it once.
export function useCopied(): [copied: boolean, copy: (text: string) => Promise<void>] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);

  const copy = useCallback(async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      console.warn("[clipboard] copy failed:", errorText(e));
      return;
    }
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_MS);
  }, []);

  return [copied, copy];
}

// A button that copies a text and shows its tick for 2 seconds.
export function CopyButton({
  text, label = "📋", copiedLabel = "✓", title, className = "btn-icon", disabled, testId,
}: CopyButtonProps) {
  const [copied, copyText] = useCopied();

  const copy = () => {
    const value = typeof text === "function" ? text() : text;
    if (value !== "") void copyText(value);
  };

  return (
    <button type="button" className={className} title={title} disabled={disabled} data-testid={testId}
      data-copied={copied ? "true" : undefined} onClick={copy}>
      {copied ? copiedLabel : label}
    </button>
  );
}
