// A new identity: the nickname, then the keys just made, with the private key's backup (copy
// or QR picture). The private key text and its picture live only in the keys step and go
// with it.
import { useEffect, useRef, useState } from "react";
import { call } from "../../../api/commands";
import { errorText } from "../../../api/core";
import { CopyButton } from "../../../common/CopyButton";
import { NICKNAME_MAX } from "../../../common/invitation";
import { partLog } from "../../../common/log";
import { qrDataUrl } from "../../../common/qr";
import { QrPicture } from "../../../common/QrImage";
import { useUiStore } from "../../../store";
import type { IdentityInfo } from "../../../store/records";
import type { Flow } from "../flow";
import { ErrorBox, onEnter } from "../parts";

const log = partLog("onboarding");

interface NameStepProps {
  flow: Flow;
  nickname: string;
  setNickname: (v: string) => void;
  // The identity is made: its public key, for the keys step.
  onCreated: (publicKey: string) => void;
}

export function NameStep({ flow, nickname, setNickname, onCreated }: NameStepProps) {
  const setIdentity = useUiStore((s) => s.setIdentity);
  const { busy, go } = flow;

  const submit = () => {
    const nick = nickname.trim();
    if (nick === "") {
      flow.setError("Введите никнейм");
      return;
    }
    flow.run(async () => {
      let info: IdentityInfo;
      try {
        info = await call("create_identity", { nickname: nick });
      } catch (e) {
        flow.setError(errorText(e));
        return;
      }
      onCreated(info.public_key);
      go("keys");
      setIdentity(info);
    });
  };

  return (
    <>
      <h2 className="onb-heading">Добро пожаловать!</h2>
      <p className="onb-text">Введите никнейм — он будет виден другим пользователям</p>
      <input className="onb-field" placeholder="Ваш никнейм" aria-label="Никнейм" maxLength={NICKNAME_MAX}
        autoFocus value={nickname} onChange={(e) => setNickname(e.target.value)}
        onKeyDown={onEnter(submit)} />
      <ErrorBox flow={flow} />
      <button type="button" className="btn-primary onb-wide" disabled={busy} onClick={submit}>
        {busy ? "Создание..." : "Начать →"}
      </button>
      <button type="button" className="btn-secondary onb-wide" disabled={busy} onClick={() => go("import")}>
        Восстановить из ключей
      </button>
      <div className="onb-or">или</div>
      <div className="onb-links">
        <button type="button" className="onb-link" disabled={busy} onClick={() => go("email-login")}>
          Войти через email
        </button>
        <span className="onb-sep"> / </span>
        <button type="button" className="onb-link" disabled={busy} onClick={() => go("email-register")}>
          Зарегистрироваться
        </button>
      </div>
    </>
  );
}

export function KeysStep({ flow, publicKey }: { flow: Flow; publicKey: string }) {
  const [privateKey, setPrivateKey] = useState("");
  const [qrImage, setQrImage] = useState<string | null>(null);
  // Late answers (the private key, a QR picture) must not land after the step has gone, nor
  // a picture asked before the last toggle.
  const qrRequest = useRef(0);
  const live = useRef(true);

  // The seed text of the identity just made, for copying and the QR code; a failure leaves
  // the two buttons idle.
  useEffect(() => {
    live.current = true;
    call("export_keys").then(
      (text) => {
        if (live.current && typeof text === "string") setPrivateKey(text);
      },
      () => console.info("[onboarding] the private key is not available for backup"),
    );
    return () => {
      live.current = false;
      qrRequest.current++;
    };
  }, []);

  const toggleQr = async () => {
    const request = ++qrRequest.current;
    if (qrImage !== null) {
      setQrImage(null);
      return;
    }
    if (privateKey === "") return;
    try {
      const url = await qrDataUrl(privateKey, { width: 200, margin: 2, errorCorrectionLevel: "M" });
      if (live.current && request === qrRequest.current) setQrImage(url);
    } catch {
      log.warn("the QR code could not be drawn");
    }
  };

  return (
    <>
      <h2 className="onb-heading">Ваши ключи сгенерированы!</h2>
      <p className="onb-text">
        Это ваш публичный ключ — поделитесь им, чтобы другие могли добавить вас в контакты
      </p>
      <div className="onb-keybox">
        <span className="onb-key" data-testid="onboarding-public-key">{publicKey}</span>
        <CopyButton text={publicKey} title="Копировать ключ" testId="copy-public-key" />
      </div>

      <p className="onb-note onb-later">Короткий ID можно выбрать позже: Настройки → Ваш короткий ID</p>

      <div className="onb-warning">⚠️ Сохраните резервную копию приватного ключа в безопасном месте!</div>
      <CopyButton text={privateKey} className="btn-secondary onb-wide" testId="copy-private-key"
        label="📥 Скопировать приватный ключ" copiedLabel="✓ Скопировано в буфер" />
      <button type="button" className="btn-secondary onb-wide" data-testid="toggle-qr" onClick={() => void toggleQr()}>
        {qrImage !== null ? "✕ Скрыть QR" : "🔲 QR для переноса на второе устройство"}
      </button>
      {qrImage !== null && (
        <div className="onb-qr">
          <QrPicture src={qrImage} size={200} alt="QR-код приватного ключа" testId="private-key-qr" />
        </div>
      )}
      <button type="button" className="btn-primary onb-wide" onClick={flow.finish}>
        Готово ✓
      </button>
    </>
  );
}
