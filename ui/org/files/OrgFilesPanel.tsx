// Stands in for the channel's shared files until they are built.
import { ViewStub } from "../../frame/ViewStub";

export interface OrgFilesPanelProps {
  orgId: string;
  channelId: string;
  myPk: string;
  myRole: string;
  inline?: boolean;
}

export function OrgFilesPanel(_props: OrgFilesPanelProps) {
  return <ViewStub name="org-files" title="Файлы" className="view-stub-fill" />;
}
