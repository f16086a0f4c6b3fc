// Building blocks every part of the screen uses: a titled block, a labelled field, the
// save button and the attributes of fields that hold keys (secrets take SECRET_FIELD of
// common/safety).
import { useId, type ReactNode } from "react";

// Free-text fields that hold keys or lists of keys: no spelling marks under them either.
export const PLAIN_FIELD = {
  spellCheck: false,
  autoCorrect: "off",
  autoCapitalize: "off",
} as const;

export function Block({ title, testId, children }: { title: string; testId?: string; children: ReactNode }) {
  return (
    <section className="settings-block" aria-label={title} data-testid={testId}>
      <h2 className="settings-block-title">{title}</h2>
      {children}
    </section>
  );
}

// A label above its control, tied to it by id (the control gets the id it is handed).
export function Labelled({ label, children }: { label: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="settings-field">
      <label className="settings-label" htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}

export function ErrorText({ text, testId }: { text: string; testId?: string }) {
  return text ? (
    <p className="settings-error" role="alert" data-testid={testId}>
      {text}
    </p>
  ) : null;
}

// Disabled while saving and until the record has loaded (`ready`).
export function SaveButton({ saving, saved, ready, onSave }: {
  saving: boolean; saved: boolean; ready: boolean; onSave: () => void;
}) {
  return (
    <button type="button" className="btn-primary settings-save" disabled={saving || !ready} onClick={onSave}>
      {saved ? "✓ Сохранено" : "Сохранить"}
    </button>
  );
}
