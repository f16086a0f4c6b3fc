// Stands in for the broadcast channel view until it is built: the open channel's name.
import { useUiStore } from "../store";
import { ViewStub } from "../frame/ViewStub";

export function ChannelView() {
  const channel = useUiStore((s) => s.activeChannel);
  return (
    <ViewStub name="channel-view" title="Канал" className="view-stub-fill">
      {channel ? <p className="view-stub-detail">{channel.name}</p> : null}
    </ViewStub>
  );
}
