// Stands in for the channel list, built elsewhere and not there yet; it takes the properties
// of the view it stands for, so swapping it in changes no caller.
import { ViewStub } from "../../frame/ViewStub";

export function ChannelList(_props: { onCreateChannel: () => void; onNavigate: () => void }) {
  return <ViewStub name="channel-list" title="Каналы" className="view-stub-fill" />;
}
