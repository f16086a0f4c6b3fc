// Stands in for the create-group dialog until it is built.
import { DialogStub } from "../frame/ViewStub";

export function CreateGroupDialog({ onClose }: { onClose: () => void }) {
  return <DialogStub name="create-group" title="Новая группа" onClose={onClose} />;
}
