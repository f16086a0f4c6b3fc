import { LetterAvatar } from "../../common/LetterAvatar";
import { initials } from "./roles";

// A member's picture, or two letters of the name on the accent colour.
export function OrgAvatar({ name, picture, size }: { name: string; picture: string; size: number }) {
  return (
    <LetterAvatar name={name} color="var(--accent)" picture={picture || null} size={size}
      letter={initials(name)} className="org-avatar" testId="org-avatar" />
  );
}
