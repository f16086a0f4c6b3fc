// The rail at the window's left edge: the user's organisations, the way to add one, and the
// sections (direct messages, support, the focus flag, settings).
import "../styles/org-nav.css";
import { Suspense, useEffect, useRef, useState } from "react";
import { lazyNamed } from "../common/lazyNamed";
import { safeImageSrc } from "../common/safety";
import { useUiStore } from "../store";
import type { ServerObject } from "../store/records";
import { initials, textField } from "./people/roles";

export type Section = "dms" | "orgs" | "support";

export interface NavRailProps {
  onSupport: () => void;
  onSettings: () => void;
  onDMs: () => void;
  onOrgSelect: () => void;
  activeSection: Section;
  supportUnread: boolean;
}

const CreateOrJoinOrgDialog = lazyNamed(() => import("./nav/CreateOrJoinOrgDialog"), "CreateOrJoinOrgDialog");

const FOCUS_KEY = "focus_mode";

function readFocus(): boolean {
  try {
    return localStorage.getItem(FOCUS_KEY) === "1";
  } catch {
    return false;
  }
}

function OrgButton({ org, active, onClick }: { org: ServerObject; active: boolean; onClick: () => void }) {
  const name = textField(org, "name");
  const picture = safeImageSrc(textField(org, "avatar_url"));
  return (
    <li>
      <button type="button" className={active ? "org-rail-org active" : "org-rail-org"} title={name}
        aria-label={name} aria-current={active ? "true" : undefined} data-testid="rail-org" data-org-id={org.id}
        onClick={onClick}>
        {picture ? <img src={picture} alt="" draggable={false} /> : initials(name)}
      </button>
    </li>
  );
}

export function NavRail({ onSupport, onSettings, onDMs, onOrgSelect, activeSection, supportUnread }: NavRailProps) {
  const [dialog, setDialog] = useState(false);
  const [focus, setFocus] = useState(readFocus);
  const orgs = useUiStore((s) => s.orgs);
  const activeOrgId = useUiStore((s) => s.activeOrg?.id ?? null);
  const loadError = useUiStore((s) => s.orgLoadErrors.orgs);
  const myKey = useUiStore((s) => (s.identity?.has_identity ? s.identity.public_key : ""));
  const connected = useUiStore((s) => s.serverConnected);
  const loadOrgs = useUiStore((s) => s.loadOrgs);
  const setActiveOrg = useUiStore((s) => s.setActiveOrg);

  // The list is the server's: it is asked for when the user is known, and again when the
  // server link comes up (a load before that cannot reach the server). A user known with the
  // link already up asks once.
  const seen = useRef({ key: "", connected: false });
  useEffect(() => {
    const before = seen.current;
    seen.current = { key: myKey, connected };
    if (myKey && (myKey !== before.key || (connected && !before.connected))) void loadOrgs();
  }, [myKey, connected, loadOrgs]);

  const toggleFocus = () => {
    const next = !focus;
    setFocus(next);
    try {
      localStorage.setItem(FOCUS_KEY, next ? "1" : "0");
    } catch (e) {
      console.warn("[rail] focus flag not stored:", e);
    }
  };

  const section = (on: boolean) => (on ? "org-rail-section active" : "org-rail-section");
  const focusTitle = focus ? "Режим фокуса включён (нажми для отключения)" : "Режим фокуса";

  return (
    <nav className="org-rail" data-testid="navrail" aria-label="Разделы">
      <ul className="org-rail-orgs" aria-label="Организации">
        {orgs.map((org) => (
          <OrgButton key={org.id} org={org} active={activeSection === "orgs" && org.id === activeOrgId}
            onClick={() => {
              setActiveOrg(org);
              onOrgSelect();
            }} />
        ))}
      </ul>
      {loadError !== null ? (
        <button type="button" className="org-rail-warn" data-testid="rail-orgs-failed"
          title="Не удалось загрузить организации. Нажмите, чтобы повторить"
          aria-label="Не удалось загрузить организации. Повторить" onClick={() => void loadOrgs()}>!</button>
      ) : null}
      <button type="button" className="org-rail-add" title="Создать или вступить в организацию"
        aria-label="Создать или вступить в организацию" onClick={() => setDialog(true)}>+</button>
      <div className="org-rail-divider" role="presentation" />
      <button type="button" className={section(activeSection === "dms")} title="Личные сообщения"
        aria-label="Личные сообщения" aria-current={activeSection === "dms" ? "true" : undefined} onClick={onDMs}>✉</button>
      <button type="button" className={section(activeSection === "support")} title="Поддержка" aria-label="Поддержка"
        aria-current={activeSection === "support" ? "true" : undefined} onClick={onSupport}>
        🛡{supportUnread ? <span className="org-rail-dot" data-testid="support-dot" /> : null}
      </button>
      <button type="button" className={section(focus)} title={focusTitle} aria-label={focusTitle} aria-pressed={focus}
        onClick={toggleFocus}>🎯</button>
      <button type="button" className={section(false)} title="Настройки" aria-label="Настройки" onClick={onSettings}>⚙</button>
      {dialog ? (
        <Suspense fallback={null}>
          <CreateOrJoinOrgDialog onClose={() => setDialog(false)} onJoined={onOrgSelect} />
        </Suspense>
      ) : null}
    </nav>
  );
}
