// A new invitation token for the organisation. The token is shown and copied, never opened:
// the colleague types it into the join tab.
import { useState } from "react";
import { CopyButton } from "../../common/CopyButton";
import { useUiStore } from "../../store";
import { daysText, DEFAULT_INVITE_DAYS, INVITE_DAYS, INVITE_ROLES, inviteToken, validityHours } from "./invite";

export function InvitePanel({ orgId }: { orgId: string }) {
  const [role, setRole] = useState("member");
  const [days, setDays] = useState(DEFAULT_INVITE_DAYS);
  const [busy, setBusy] = useState(false);
  const [token, setToken] = useState("");
  const [failed, setFailed] = useState(false);
  const createOrgInvite = useUiStore((s) => s.createOrgInvite);

  const create = async () => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    let answer: unknown = null;
    try {
      answer = await createOrgInvite(orgId, role, validityHours(days));
    } catch (e) {
      console.warn("[orgs] invitation not created:", e);
    }
    const t = inviteToken(answer);
    setToken(t);
    setFailed(t === "");
    setBusy(false);
  };

  return (
    <section className="org-invite" data-testid="invite-panel" aria-label="Новое приглашение">
      <h3 className="org-invite-title">Новое приглашение</h3>
      <div className="org-invite-row">
        <select className="org-select" aria-label="Роль" value={role} onChange={(e) => setRole(e.target.value)}>
          {INVITE_ROLES.map((r) => <option key={r.value} value={r.value}>{r.label}</option>)}
        </select>
        <select className="org-select" aria-label="Срок действия" value={days}
          onChange={(e) => setDays(Number(e.target.value))}>
          {INVITE_DAYS.map((d) => <option key={d} value={d}>{daysText(d)}</option>)}
        </select>
        <button type="button" className="btn-primary" disabled={busy} onClick={() => void create()}>
          {busy ? "..." : "Создать"}
        </button>
      </div>
      {failed ? <p className="error-box" role="alert">Не удалось создать приглашение</p> : null}
      {token ? (
        <>
          <div className="org-invite-row">
            <input className="org-token" readOnly value={token} aria-label="Токен приглашения" data-testid="invite-token"
              spellCheck={false} autoComplete="off" onClick={(e) => e.currentTarget.select()} />
            <CopyButton text={token} label="📋 Копировать" copiedLabel="✓" className="btn-secondary"
              testId="invite-copy" />
          </div>
          <p className="org-invite-hint">
            Передайте токен коллеге — он вводит его во вкладке «Вступить» при добавлении организации.
          </p>
        </>
      ) : null}
    </section>
  );
}
