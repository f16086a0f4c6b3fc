// Stands in for the organisation column until it is built: buttons for the four sub-views.
import { ViewStub } from "../frame/ViewStub";

export interface OrgSidebarProps {
  onShowActivity: () => void;
  onShowPeople: () => void;
  onShowCalendar: () => void;
  onChannelSelect: () => void;
  showingActivity: boolean;
  showingPeople: boolean;
  showingCalendar: boolean;
}

export function OrgSidebar(p: OrgSidebarProps) {
  const cur = (on: boolean) => (on ? "true" : undefined);
  return (
    <ViewStub name="org-sidebar" title="Организации" className="view-stub-column">
      <div className="stub-actions stub-actions-column">
        <button type="button" className="btn-secondary" aria-current={cur(p.showingActivity)} onClick={p.onShowActivity}>Активность</button>
        <button type="button" className="btn-secondary" aria-current={cur(p.showingPeople)} onClick={p.onShowPeople}>Люди</button>
        <button type="button" className="btn-secondary" aria-current={cur(p.showingCalendar)} onClick={p.onShowCalendar}>Календарь</button>
        <button type="button" className="btn-secondary" onClick={p.onChannelSelect}>Каналы</button>
      </div>
    </ViewStub>
  );
}
