// Stand-ins for the views the contact list opens that are built elsewhere and not there yet.
// Each takes the properties of the view it stands for, so swapping it in changes no caller.
import { DialogStub, ViewStub } from "../../frame/ViewStub";

export function FileTransferWindow({ onClose }: { onClose: () => void }) {
  return <DialogStub name="file-transfer" title="Окно передачи файлов" onClose={onClose} />;
}

export function ChannelList(_props: { onCreateChannel: () => void; onNavigate: () => void }) {
  return <ViewStub name="channel-list" title="Каналы" className="view-stub-fill" />;
}
