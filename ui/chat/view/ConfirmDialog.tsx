// A yes-or-no question over the chat. A click outside (or the window's escape) cancels;
// confirming closes the dialog before its action runs.
import { Modal } from "../../common/Modal";

export interface ConfirmDialogProps {
  text: string;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ text, onConfirm, onCancel }: ConfirmDialogProps) {
  return (
    <Modal onClose={onCancel} width={340} label={text} testId="confirm-dialog" className="cv-dialog">
      <p className="cv-confirm-text">{text}</p>
      <div className="cv-dialog-buttons">
        <button type="button" className="btn-secondary" onClick={onCancel}>Отмена</button>
        <button type="button" className="cv-danger-btn" onClick={onConfirm}>Подтвердить</button>
      </div>
    </Modal>
  );
}
