// A pending request from another user: accept it (the key becomes a contact) or refuse it.
// The server is told as well, so that the sender's program learns the answer; that part is
// best effort, as the request may have come while the server link was down.
import "../../styles/contacts.css";
import { useState } from "react";
import { errorText, invoke } from "../../api/core";
import { CopyButton } from "../../common/CopyButton";
import { Modal } from "../../common/Modal";
import { useUiStore } from "../../store";
import type { ContactRequest } from "../../store/records";
import { cleanNickname } from "../../common/invitation";

export interface IncomingRequestCardProps {
  request: ContactRequest;
  onClose: () => void;
}

async function tellServer(cmd: "server_accept_contact" | "server_reject_contact", fromPk: string) {
  try {
    await invoke(cmd, { fromPk });
  } catch (e) {
    console.warn(`[request] ${cmd}:`, errorText(e));
  }
}

export function IncomingRequestCard({ request, onClose }: IncomingRequestCardProps) {
  const [busy, setBusy] = useState(false);
  const pk = request.public_key;
  // The sender chose this name: it is held to what a user could choose for themselves
  // (length, no reordering marks) before it is shown or kept.
  const nickname = cleanNickname(request.nickname);

  const accept = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await invoke("accept_contact_request", { publicKey: pk, nickname });
    } catch (e) {
      console.warn("[request] accept:", errorText(e));
      setBusy(false);
      return;
    }
    await tellServer("server_accept_contact", pk);
    const s = useUiStore.getState();
    await Promise.all([s.loadContacts(), s.loadChats()].map((p) =>
      p.catch((e: unknown) => console.warn("[request] reload:", errorText(e)))));
    onClose();
  };

  const reject = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await invoke("reject_contact_request", { publicKey: pk });
    } catch (e) {
      console.warn("[request] reject:", errorText(e));
      setBusy(false);
      return;
    }
    await tellServer("server_reject_contact", pk);
    onClose();
  };

  return (
    <Modal onClose={onClose} width={360} label="Запрос на добавление" testId="incoming-request"
      className="ct-dialog ct-request">
      <div className="ct-body ct-request-body">
        <span className="ct-request-icon" aria-hidden="true">👤</span>
        <h2 className="ct-title">Запрос на добавление</h2>
        <p className="ct-request-line">
          <b data-testid="request-nick">{nickname}</b> хочет добавить вас в контакты
        </p>
        <div className="ct-key-box">
          <code className="ct-key" data-testid="request-key">{pk}</code>
          <CopyButton text={pk} title="Копировать ключ" copiedLabel="📋" />
        </div>
        <div className="ct-buttons ct-buttons-wide">
          <button type="button" className="btn-secondary" disabled={busy} onClick={() => void reject()}>
            Отклонить
          </button>
          <button type="button" className="btn-primary" disabled={busy} onClick={() => void accept()}>
            Принять
          </button>
        </div>
      </div>
    </Modal>
  );
}
