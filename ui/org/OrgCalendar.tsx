// Stands in for the organisation calendar until it is built.
import { ViewStub } from "../frame/ViewStub";

export function OrgCalendar() {
  return <ViewStub name="org-calendar" title="Календарь" className="view-stub-fill" />;
}
