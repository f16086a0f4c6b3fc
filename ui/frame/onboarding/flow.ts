// The onboarding's course: which step shows, one submission at a time (busy while it runs,
// whatever its outcome), and the step's error line. Leaving a step clears its error; the
// step's own fields, secrets among them, go with it (each step is its own component, and
// the screen draws it keyed by step).
import { useEffect, useRef, useState } from "react";
import { useUiStore } from "../../store";

// "no-keys": signed in to a server account on a device that holds no keys for it.
// "load-error": the device holds an identity whose keys could not be read at start.
export type OnboardingStep =
  | "name" | "keys" | "import" | "email-login" | "email-register" | "totp" | "no-keys" | "load-error";

export interface Flow {
  step: OnboardingStep;
  // A secret one step hands to the next (the login's temporary token, for the second-factor
  // step); the step change after that drops it.
  carried: string;
  busy: boolean;
  error: string;
  setError: (text: string) => void;
  go: (next: OnboardingStep, carried?: string) => void;
  // The onboarding is done: the main page opens.
  finish: () => void;
  // Runs one submission; a second one while it lasts is ignored.
  run: (work: () => Promise<void>) => void;
  // False once the screen has gone: late answers must not land.
  alive: () => boolean;
}

export function useOnboardingFlow(): Flow {
  const setPage = useUiStore((s) => s.setPage);
  const [{ step, carried }, setStep] = useState<{ step: OnboardingStep; carried: string }>({ step: "name", carried: "" });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const alive = useRef(true);
  const running = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const go = (next: OnboardingStep, carry = "") => {
    setError("");
    setStep({ step: next, carried: carry });
  };

  const run = (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    void (async () => {
      try {
        await work();
      } finally {
        running.current = false;
        if (alive.current) setBusy(false);
      }
    })();
  };

  return { step, carried, busy, error, setError, go, finish: () => setPage("main"), run, alive: () => alive.current };
}
