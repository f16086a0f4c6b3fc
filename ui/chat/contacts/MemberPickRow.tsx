import { avatarColor } from "../../common/avatar";
import { LetterAvatar } from "../../common/LetterAvatar";
import type { DbContact } from "../../store/records";
import { contactName } from "../../common/names";
import { statusLabel } from "../../common/status";

// One contact in the group's member list: a click chooses it or lets it go.
export function MemberPickRow({ contact, chosen, onToggle }: {
  contact: DbContact;
  chosen: boolean;
  onToggle: () => void;
}) {
  const name = contactName(contact);
  const label = statusLabel(contact.status) ?? "";
  return (
    <li>
      <button type="button" role="checkbox" aria-checked={chosen} className="ct-member" onClick={onToggle}
        data-testid="member-row">
        <LetterAvatar name={name} color={avatarColor(contact.public_key)} size={32} picture={contact.avatar_data} />
        <span className="ct-member-text">
          <span className="ct-member-name truncate">{name}</span>
          <span className="ct-member-status">
            <span className={`status-dot ${contact.status}`} />
            {label ? <span>{label}</span> : null}
          </span>
        </span>
        <span className={chosen ? "ct-check ct-check-on" : "ct-check"} aria-hidden="true">{chosen ? "✓" : ""}</span>
      </button>
    </li>
  );
}
