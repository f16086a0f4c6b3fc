// A member's small profile card, opened from a message of an organisation channel. The
// sender may not be among the loaded members: then the card shows the start of the key.
import "../../styles/org-nav.css";
import { formatLongDate } from "../../common/format";
import { Modal } from "../../common/Modal";
import { useUiStore } from "../../store";
import { OrgAvatar } from "./OrgAvatar";
import { RoleBadge } from "./RoleBadge";
import { cardName, readMember, shownRole } from "./roles";

export interface OrgMemberCardProps {
  // The member record as the server lists it, or null when the key is not a loaded member.
  member: Record<string, unknown> | null;
  senderPk: string;
  myPk: string;
  onClose: () => void;
}

export function OrgMemberCard({ member, senderPk, myPk, onClose }: OrgMemberCardProps) {
  const activeOrg = useUiStore((s) => s.activeOrg);
  const known = member ? readMember(member) : null;
  const name = cardName(known, senderPk);
  const role = known ? shownRole(known, activeOrg) : "member";
  const since = known ? formatLongDate(known.joined_at) : "";
  return (
    <Modal onClose={onClose} dim={0.35} width={260} label="Участник" testId="org-member-card" className="org-card">
      <button type="button" className="org-card-close btn-icon" title="Закрыть" aria-label="Закрыть"
        onClick={onClose}>✕</button>
      <OrgAvatar name={name} picture={known?.avatar_url ?? ""} size={72} />
      <p className="org-card-name" data-testid="org-card-name">
        {name}
        {senderPk !== "" && senderPk === myPk ? " (вы)" : ""}
      </p>
      <RoleBadge role={role} />
      {since ? <p className="org-card-since">{`Участник с ${since}`}</p> : null}
    </Modal>
  );
}
