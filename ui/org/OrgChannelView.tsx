// Stands in for the organisation channel view until it is built.
import { ViewStub } from "../frame/ViewStub";

export function OrgChannelView() {
  return <ViewStub name="org-channel" title="Канал организации" className="view-stub-fill" />;
}
