// What every step of the onboarding draws the same way: the error line, the way back and the
// Enter key that submits.
import type { KeyboardEvent } from "react";
import type { Flow, OnboardingStep } from "./flow";

// Enter submits; Shift+Enter and Enter inside an input-method composition do not.
export function onEnter(submit: () => void) {
  return (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit();
    }
  };
}

export function ErrorBox({ flow }: { flow: Flow }) {
  if (flow.error === "") return null;
  return (
    <div className="onb-error" role="alert" data-testid="onboarding-error">
      {flow.error}
    </div>
  );
}

export function BackButton({ flow, to }: { flow: Flow; to: OnboardingStep }) {
  return (
    <button type="button" className="btn-secondary onb-wide" disabled={flow.busy} onClick={() => flow.go(to)}>
      ← Назад
    </button>
  );
}
