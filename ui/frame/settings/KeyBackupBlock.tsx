// "Резервная копия ключа / Multi-device": the private key, for moving the identity to a
// second device of the user's own.
//
// The key is asked for only while this block is shown and lives only in its state: it is
// drawn blurred and cannot be selected, dragged or copied from the page; it leaves the
// page only through the copy button or the QR picture; it is never logged, stored or put
// in an address; and it goes with the block (closing the advanced settings or leaving the
// screen). Its QR picture is made on demand and dropped with it.
import { useEffect, useState, type SyntheticEvent } from "react";
import { call } from "../../api/commands";
import { errorText } from "../../api/core";
import { CopyButton } from "../../common/CopyButton";
import { QrImage } from "../../common/QrImage";
import { Block } from "./parts";

const refuse = (e: SyntheticEvent) => e.preventDefault();

export function KeyBackupBlock() {
  const [privateKey, setPrivateKey] = useState("");
  const [showQr, setShowQr] = useState(false);

  useEffect(() => {
    let alive = true;
    call("export_keys")
      .then((key) => {
        if (alive && typeof key === "string") setPrivateKey(key);
      })
      // The error text names the failure, never the key.
      .catch((e: unknown) => console.warn("[settings] export_keys error:", errorText(e)));
    return () => {
      alive = false;
    };
  }, []);

  return (
    <Block title="Резервная копия ключа / Multi-device" testId="settings-backup">
      <div className="settings-key-row">
        <div className="settings-private-key" data-testid="settings-private-key" aria-hidden="true"
          onCopy={refuse} onCut={refuse} onDragStart={refuse} onMouseDown={refuse}>
          {privateKey || "…"}
        </div>
        <CopyButton text={() => privateKey} disabled={privateKey === ""} title="Скопировать приватный ключ"
          testId="settings-copy-private-key" />
      </div>
      <p className="settings-hint settings-warning">
        ⚠️ Никому не передавайте приватный ключ! QR-код содержит ваши ключи целиком — сканируйте только со
        второго устройства, которому доверяете.
      </p>
      <button type="button" className="btn-secondary settings-wide" data-testid="settings-key-qr-toggle"
        onClick={() => {
          if (privateKey !== "") setShowQr((v) => !v);
        }}>
        {showQr ? "✕ Скрыть QR" : "🔲 Показать QR для переноса"}
      </button>
      {showQr && privateKey !== "" ? (
        <div className="settings-qr">
          <QrImage text={privateKey} width={220} margin={2} errorCorrectionLevel="M" size={220}
            alt="QR-код приватного ключа" testId="settings-key-qr" />
          <p className="settings-hint settings-center">
            Отсканируйте или отобразите этот QR на втором устройстве и
            <br />
            вставьте в «Восстановить из ключей» при первом запуске
          </p>
        </div>
      ) : null}
    </Block>
  );
}
