// The stage of the user's latest request, as a coloured chip in the header.
import { statusLabel, statusTone } from "./rules";

export function StatusChip({ status }: { status: string }) {
  return (
    <span className={`support-status support-status-${statusTone(status)}`} data-testid="support-status">
      {statusLabel(status)}
    </span>
  );
}
