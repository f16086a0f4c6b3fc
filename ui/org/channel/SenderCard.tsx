// The card of a clicked sender. The organisation's member card is being built with the
// people panel; until it is in, this shows the member's name, role and key.
import { Modal } from "../../common/Modal";
import type { ServerObject } from "../../store/records";

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function SenderCard({ pk, member, onClose }: { pk: string; member: ServerObject | null; onClose: () => void }) {
  return (
    <Modal onClose={onClose} width={340} label="Участник" testId="sender-card">
      <div className="oc-sender-card">
        <div className="oc-sender-card-name">{text(member?.nickname) || `${pk.slice(0, 10)}…`}</div>
        {member ? <div className="oc-dropdown-hint">{text(member.role)}</div> : null}
        <code className="oc-sender-card-key">{pk}</code>
        <button type="button" className="btn-secondary" onClick={onClose}>Закрыть</button>
      </div>
    </Modal>
  );
}
