// Stands in for the conversation view until it is built: the active chat's id and the
// display texts of its loaded messages, as text.
import { useUiStore } from "../store";
import { ViewStub } from "../frame/ViewStub";

export interface ChatViewProps {
  // The empty sticker picker's link to the store (turns on the layout's store view).
  onOpenStore?: () => void;
}

export function ChatView({ onOpenStore }: ChatViewProps) {
  const chat = useUiStore((s) => s.activeChat);
  const messages = useUiStore((s) => s.messages);
  const texts = useUiStore((s) => s.decryptedMessages);
  if (!chat) return null;
  return (
    <ViewStub name="chat-view" title={`Чат #${chat.id}`} className="view-stub-fill">
      <div data-testid="active-chat-id" hidden>{String(chat.id)}</div>
      <ol className="stub-list" aria-label="Сообщения">
        {messages.map((m) => (
          <li key={m.id} data-testid="message-text">{texts[m.id] ?? ""}</li>
        ))}
      </ol>
      {onOpenStore ? (
        <button type="button" className="btn-secondary" onClick={onOpenStore}>Магазин</button>
      ) : null}
    </ViewStub>
  );
}
