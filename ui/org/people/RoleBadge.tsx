import { roleLabel, roleTone } from "./roles";

export function RoleBadge({ role }: { role: string }) {
  return (
    <span className={`org-role-badge org-role-${roleTone(role)}`} data-testid="role-badge" data-role={role}>
      {roleLabel(role)}
    </span>
  );
}
