// Stands in for the navigation rail until it is built: one button per section, so that the
// layout's sections and the settings page can already be reached.
import { NOT_BUILT } from "../frame/ViewStub";

export type Section = "dms" | "orgs" | "support";

export interface NavRailProps {
  onSupport: () => void;
  onSettings: () => void;
  onDMs: () => void;
  onOrgSelect: () => void;
  activeSection: Section;
  supportUnread: boolean;
}

export function NavRail({ onSupport, onSettings, onDMs, onOrgSelect, activeSection, supportUnread }: NavRailProps) {
  const current = (s: Section) => (activeSection === s ? "true" : undefined);
  return (
    <nav className="stub-rail" data-testid="stub-navrail" aria-label="Разделы">
      <button type="button" title="Личные сообщения" aria-label="Личные сообщения" aria-current={current("dms")} onClick={onDMs}>💬</button>
      <button type="button" title="Организации" aria-label="Организации" aria-current={current("orgs")} onClick={onOrgSelect}>🏢</button>
      <button type="button" title="Поддержка" aria-label="Поддержка" aria-current={current("support")} onClick={onSupport}>
        {supportUnread ? "🛟•" : "🛟"}
      </button>
      <button type="button" title="Настройки" aria-label="Настройки" onClick={onSettings}>⚙</button>
      <span className="stub-rail-note">{NOT_BUILT}</span>
    </nav>
  );
}
