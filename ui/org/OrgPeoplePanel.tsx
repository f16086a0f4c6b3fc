// Stands in for the organisation's people directory until it is built.
import { ViewStub } from "../frame/ViewStub";

export function OrgPeoplePanel() {
  return <ViewStub name="org-people" title="Люди" className="view-stub-fill" />;
}
