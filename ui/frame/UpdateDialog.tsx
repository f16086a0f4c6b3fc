// Offers a found update and shows the download while it installs.
import type { UpdateInfo } from "../api/core";
import { updateNotes } from "./updates";

export interface UpdateDialogProps {
  update: UpdateInfo;
  installing: boolean;
  percent: number | null;
  onInstall: () => void;
  onLater: () => void;
}

export function UpdateDialog({ update, installing, percent, onInstall, onLater }: UpdateDialogProps) {
  const known = percent !== null;
  return (
    <div
      className="update-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget && !installing) onLater();
      }}
    >
      <div className="update-card" role="dialog" aria-modal="true" aria-labelledby="update-heading" data-testid="update-dialog">
        <div className="update-bear" aria-hidden="true">🐻</div>
        <h2 id="update-heading" className="update-heading">Доступно обновление</h2>
        <div className="update-version">Версия {String(update.version ?? "")}</div>
        <p className="update-notes">{updateNotes(update)}</p>
        {installing ? (
          <div className="update-progress" data-testid="update-progress">
            <div className="update-progress-label">{known ? `Загрузка… ${percent}%` : "Загрузка…"}</div>
            <div className="update-progress-track">
              <div
                className={known ? "update-progress-fill" : "update-progress-fill update-progress-indeterminate"}
                style={known ? { width: `${percent}%` } : undefined}
              />
            </div>
          </div>
        ) : null}
        <div className="update-buttons">
          <button type="button" className="btn-secondary" disabled={installing} onClick={onLater}>
            Позже
          </button>
          <button type="button" className="btn-primary" disabled={installing} onClick={onInstall}>
            {installing ? "Загрузка…" : "Установить"}
          </button>
        </div>
      </div>
    </div>
  );
}
