// Adds an organisation: a new one by name, or an existing one with an invitation token. The
// token is sent as typed (trimmed); it is not read as a link.
import { useState } from "react";
import { Modal } from "../../common/Modal";
import { useUiStore } from "../../store";
import { attempt } from "./failure";
import { inComposition } from "../../common/composing";

type Tab = "create" | "join";

const TEXTS = {
  create: { placeholder: "Название организации", button: "Создать", failed: "Ошибка создания организации" },
  join: { placeholder: "Токен приглашения", button: "Вступить", failed: "Неверная ссылка-приглашение" },
} as const;

export function CreateOrJoinOrgDialog({ onClose, onJoined }: { onClose: () => void; onJoined: () => void }) {
  const [tab, setTab] = useState<Tab>("create");
  const [values, setValues] = useState({ create: "", join: "" });
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const createOrg = useUiStore((s) => s.createOrg);
  const joinOrg = useUiStore((s) => s.joinOrg);
  const setActiveOrg = useUiStore((s) => s.setActiveOrg);

  const text = values[tab].trim();
  const t = TEXTS[tab];

  const submit = async () => {
    if (busy || !text) return;
    setError("");
    setBusy(true);
    const { made: org, error } = await attempt(`[orgs] ${tab} failed:`,
      () => (tab === "create" ? createOrg(text, "") : joinOrg(text)), t.failed);
    setBusy(false);
    if (!org) {
      setError(error);
      return;
    }
    setActiveOrg(org);
    onJoined();
    onClose();
  };

  const choose = (next: Tab) => {
    setTab(next);
    setError("");
  };

  return (
    <Modal onClose={onClose} width={320} label="Организация" testId="org-create-join" className="org-dialog">
      <h2 className="org-dialog-title">Организация</h2>
      <div className="org-tabs" role="tablist">
        <button type="button" role="tab" className="org-tab" aria-selected={tab === "create"}
          onClick={() => choose("create")}>Создать</button>
        <button type="button" role="tab" className="org-tab" aria-selected={tab === "join"}
          onClick={() => choose("join")}>Вступить</button>
      </div>
      <input key={tab} className="org-input" placeholder={t.placeholder} value={values[tab]} autoFocus
        autoComplete="off" spellCheck={false} autoCorrect="off" autoCapitalize="off"
        data-testid="org-dialog-input"
        onChange={(e) => {
          const v = e.target.value;
          setValues((old) => ({ ...old, [tab]: v }));
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !inComposition(e)) void submit();
        }} />
      {error ? <p className="error-box" role="alert">{error}</p> : null}
      <button type="button" className="btn-primary org-wide" disabled={busy || !text} onClick={() => void submit()}>
        {busy ? "..." : t.button}
      </button>
    </Modal>
  );
}
