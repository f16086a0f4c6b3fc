// The file sends still waiting in the outbox, each with a way to call it off.
import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "../../api/commands";
import { errorText } from "../../api/core";
import { Modal } from "../../common/Modal";
import { fileTransfers, transferDetail, transferLabel, type OutboxItem } from "./rules";
import "../../styles/composer.css";

export interface FileTransferWindowProps {
  onClose: () => void;
}

const OUTBOX_LIMIT = 200;

export function FileTransferWindow({ onClose }: FileTransferWindowProps) {
  const [rows, setRows] = useState<OutboxItem[] | null>(null);
  const alive = useRef(true);

  const load = useCallback(async () => {
    try {
      const list = await call("get_outbox", { status: "queued", limit: OUTBOX_LIMIT });
      if (alive.current) setRows(fileTransfers(Array.isArray(list) ? list : []));
    } catch (e) {
      console.warn("[transfers] get_outbox:", errorText(e));
      if (alive.current) setRows([]);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const cancel = async (row: OutboxItem) => {
    try {
      await call("cancel_outbox", { msgId: row.msg_id });
      await load();
    } catch (e) {
      console.warn("[transfers] cancel_outbox:", errorText(e));
    }
  };

  return (
    <Modal onClose={onClose} width={520} label="Окно передачи файлов" testId="file-transfer-window"
      className="transfer-window">
      <div className="transfer-head">
        <div className="transfer-title">Окно передачи файлов</div>
        <button type="button" className="transfer-close" aria-label="Закрыть" onClick={onClose}>✕</button>
      </div>
      <div className="transfer-hint">Файлы отправляются напрямую (LAN/P2P) или через очередь офлайн‑доставки.</div>
      <div className="transfer-body">
        {rows === null ? (
          <div className="transfer-note">Загрузка…</div>
        ) : rows.length === 0 ? (
          <div className="transfer-note">Нет активных передач.</div>
        ) : (
          <ul className="transfer-list" aria-label="Передачи">
            {rows.map((r) => (
              <li key={r.id} className="transfer-row" data-testid="transfer-row">
                <div className="transfer-info">
                  <div className="transfer-kind">{transferLabel(r)}</div>
                  <div className="transfer-detail">{transferDetail(r)}</div>
                </div>
                <button type="button" className="btn-secondary transfer-cancel" onClick={() => void cancel(r)}>
                  Cancel
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Modal>
  );
}
