// Stands in for the support chat until it is built. The layout keeps it mounted while
// hidden (the real view polls for answers then), so the stub draws nothing unless visible.
import { ViewStub } from "../frame/ViewStub";

export interface SupportChatProps {
  visible: boolean;
  onUnread: () => void;
}

export function SupportChat({ visible }: SupportChatProps) {
  if (!visible) return null;
  return <ViewStub name="support" title="Поддержка" className="view-stub-fill" />;
}
