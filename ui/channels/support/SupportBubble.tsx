// One message of the support conversation: the user's on the right, support's on the left.
// Support's answers are shown as plain text, exactly as they arrive.
import { entryTime, statusLabel, type SupportEntry } from "./rules";

export function SupportBubble({ entry }: { entry: SupportEntry }) {
  const time = entryTime(entry.time);
  const status = entry.isUser && entry.status ? statusLabel(entry.status) : "";
  return (
    <div className={entry.isUser ? "support-row user" : "support-row staff"} data-testid="support-entry"
      data-entry-id={entry.id}>
      <div className="support-bubble">
        <div className="support-text">{entry.text}</div>
        <div className="support-meta">
          {time}
          {status ? ` · ${status}` : ""}
        </div>
      </div>
    </div>
  );
}
