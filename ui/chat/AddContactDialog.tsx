// Stands in for the add-contact dialog until it is built; shows the prefill it was opened
// with so that the layout's wiring can be seen.
import { DialogStub } from "../frame/ViewStub";

export function AddContactDialog({ onClose, prefillPk = "", prefillNick = "" }: {
  onClose: () => void;
  prefillPk?: string;
  prefillNick?: string;
}) {
  return (
    <DialogStub name="add-contact" title="Добавить контакт" onClose={onClose}>
      {prefillPk || prefillNick ? <p className="view-stub-detail">{`${prefillNick} ${prefillPk}`.trim()}</p> : null}
    </DialogStub>
  );
}
