// A new team, optionally with the channels of a template. The channels are made one after
// another in the template's order; one that fails is left out and the rest are still made.
import { useState } from "react";
import { Modal } from "../../common/Modal";
import { useUiStore } from "../../store";
import type { OrgChannel, ServerObject } from "../../store/records";
import { attempt } from "./failure";
import { TEAM_TEMPLATES, templateById } from "./templates";
import { inComposition } from "../../common/composing";

export interface NewTeamDialogProps {
  orgId: string;
  onClose: () => void;
  onCreated: (team: ServerObject, channels: OrgChannel[]) => void;
}

export function NewTeamDialog({ orgId, onClose, onCreated }: NewTeamDialogProps) {
  const [name, setName] = useState("");
  const [templateId, setTemplateId] = useState(TEAM_TEMPLATES[0].id);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const createTeam = useUiStore((s) => s.createTeam);
  const createOrgChannel = useUiStore((s) => s.createOrgChannel);
  const title = name.trim();

  const submit = async () => {
    if (busy || !title) return;
    setError("");
    setBusy(true);
    const { made: team, error } = await attempt("[orgs] team not created:", () => createTeam(orgId, title, ""), "Ошибка");
    if (!team) {
      setError(error);
      setBusy(false);
      return;
    }
    const created: OrgChannel[] = [];
    for (const channelName of templateById(templateId).channels) {
      try {
        const channel = await createOrgChannel(orgId, team.id, channelName, "text");
        if (channel) created.push(channel);
      } catch (e) {
        console.warn("[orgs] template channel not created:", e);
      }
    }
    setBusy(false);
    onCreated(team, created);
  };

  return (
    <Modal onClose={onClose} width={320} label="Новая команда" testId="new-team-dialog" className="org-dialog">
      <h2 className="org-dialog-title">Новая команда</h2>
      <input className="org-input" placeholder="Название" value={name} autoFocus autoComplete="off"
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !inComposition(e)) void submit();
        }} />
      <p className="org-label">Шаблон</p>
      <div className="org-templates" role="group" aria-label="Шаблон">
        {TEAM_TEMPLATES.map((t) => (
          <button key={t.id} type="button" className="org-template" aria-pressed={t.id === templateId}
            data-testid="team-template" data-template={t.id} onClick={() => setTemplateId(t.id)}>
            <span className="org-template-icon" aria-hidden="true">{t.icon}</span>
            <span className="org-template-label">{t.label}</span>
            <span className="org-template-desc">{t.description}</span>
          </button>
        ))}
      </div>
      {error ? <p className="error-box" role="alert">{error}</p> : null}
      <button type="button" className="btn-primary org-wide" disabled={busy || !title} onClick={() => void submit()}>
        {busy ? "..." : "Создать"}
      </button>
    </Modal>
  );
}
