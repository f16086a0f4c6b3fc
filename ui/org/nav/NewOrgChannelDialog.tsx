// A new channel in a team.
import { useState } from "react";
import { Modal } from "../../common/Modal";
import { useUiStore } from "../../store";
import type { OrgChannel } from "../../store/records";
import { attempt } from "./failure";
import { CHANNEL_TYPES } from "./templates";
import { inComposition } from "../../common/composing";

export interface NewOrgChannelDialogProps {
  orgId: string;
  teamId: string;
  onClose: () => void;
  onCreated: (channel: OrgChannel) => void;
}

export function NewOrgChannelDialog({ orgId, teamId, onClose, onCreated }: NewOrgChannelDialogProps) {
  const [name, setName] = useState("");
  const [type, setType] = useState(CHANNEL_TYPES[0].value);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const createOrgChannel = useUiStore((s) => s.createOrgChannel);
  const title = name.trim();

  const submit = async () => {
    if (busy || !title) return;
    setError("");
    setBusy(true);
    const { made, error } = await attempt("[orgs] channel not created:",
      () => createOrgChannel(orgId, teamId, title, type), "Ошибка");
    setBusy(false);
    if (made) onCreated(made);
    else setError(error);
  };

  return (
    <Modal onClose={onClose} width={280} label="Новый канал" testId="new-channel-dialog" className="org-dialog">
      <h2 className="org-dialog-title">Новый канал</h2>
      <input className="org-input" placeholder="Название" value={name} autoFocus autoComplete="off"
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !inComposition(e)) void submit();
        }} />
      <select className="org-select" aria-label="Тип канала" value={type} onChange={(e) => setType(e.target.value)}>
        {CHANNEL_TYPES.map((t) => <option key={t.value} value={t.value}>{t.label}</option>)}
      </select>
      {error ? <p className="error-box" role="alert">{error}</p> : null}
      <button type="button" className="btn-primary org-wide" disabled={busy || !title} onClick={() => void submit()}>
        {busy ? "..." : "Создать"}
      </button>
    </Modal>
  );
}
