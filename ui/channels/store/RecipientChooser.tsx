// Who gets the gift, and an optional message with it.
import type { DbContact } from "../../store/records";
import { contactName } from "../../common/names";

export interface RecipientChooserProps {
  contacts: DbContact[];
  recipient: string;
  message: string;
  sending: boolean;
  onRecipient: (pk: string) => void;
  onMessage: (text: string) => void;
  onSend: () => void;
  onCancel: () => void;
}

export function RecipientChooser(props: RecipientChooserProps) {
  const { contacts, recipient, message, sending, onRecipient, onMessage, onSend, onCancel } = props;
  return (
    <div className="store-chooser" data-testid="gift-chooser">
      <select aria-label="Получатель" value={recipient} onChange={(e) => onRecipient(e.target.value)}>
        <option value="">— Выберите получателя —</option>
        {contacts.map((c) => (
          <option key={c.public_key} value={c.public_key}>{contactName(c)}</option>
        ))}
      </select>
      <input
        type="text"
        value={message}
        placeholder="Сообщение (необязательно)"
        aria-label="Сообщение (необязательно)"
        onChange={(e) => onMessage(e.target.value)}
      />
      <div className="store-chooser-buttons">
        <button type="button" className="store-buy" disabled={sending} onClick={onSend}>Отправить</button>
        <button type="button" className="store-cancel" onClick={onCancel}>Отмена</button>
      </div>
    </div>
  );
}
