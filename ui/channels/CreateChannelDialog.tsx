// Stands in for the create-channel dialog until it is built.
import { DialogStub } from "../frame/ViewStub";

export function CreateChannelDialog({ onClose }: { onClose: () => void }) {
  return <DialogStub name="create-channel" title="Новый канал" onClose={onClose} />;
}
