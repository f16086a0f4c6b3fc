// "Двухфакторная аутентификация (2FA)": set up, confirm with a first code, and switch off.
//
// The enrolment's otpauth: address feeds the QR picture and nothing else (never a link,
// never text on the page); the shared secret is shown for typing by hand. Both, and the
// codes typed, live only in this block's state and go with it. The server's refusal of a
// code arrives as a normal reply, so every reply is read for a refusal before it counts.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { errorText, invoke } from "../../api/core";
import { QrImage } from "../../common/QrImage";
import { SECRET_FIELD } from "../../common/safety";
import { Block, ErrorText } from "./parts";
import { CODE_LENGTH, codeDigits, isFullCode, refusalText, totpSetupOf, type TotpSetup } from "./rules";

const WRONG_CODE = "Неверный код";
const NO_SETUP = "Сервер не прислал данные для настройки";

function CodeField({ value, onChange, onEnter, autoFocus, label, testId }: {
  value: string;
  onChange: (v: string) => void;
  onEnter?: () => void;
  autoFocus?: boolean;
  label: string;
  testId: string;
}) {
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && onEnter && !e.nativeEvent.isComposing) {
      e.preventDefault();
      onEnter();
    }
  };
  return (
    <label className="settings-field">
      <span className="settings-label">{label}</span>
      <input className="settings-input settings-code" value={value} maxLength={CODE_LENGTH} inputMode="numeric"
        placeholder="000000" autoFocus={autoFocus} data-testid={testId} {...SECRET_FIELD}
        onChange={(e) => onChange(codeDigits(e.target.value))} onKeyDown={onKey} />
    </label>
  );
}

export function TwoFactorBlock() {
  const [enabled, setEnabled] = useState(false);
  const [setup, setSetup] = useState<TotpSetup | null>(null);
  const [confirmCode, setConfirmCode] = useState("");
  const [disableCode, setDisableCode] = useState("");
  const [disableOpen, setDisableOpen] = useState(false);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  const busyRef = useRef(false);

  useEffect(() => {
    alive.current = true;
    invoke<unknown>("server_totp_status")
      .then((r) => {
        if (alive.current && typeof r === "object" && r !== null) {
          setEnabled((r as { enabled?: unknown }).enabled === true);
        }
      })
      .catch((e: unknown) => console.warn("[settings] server_totp_status error:", errorText(e)));
    return () => {
      alive.current = false;
    };
  }, []);

  // Runs one command at a time; the outcome is applied only while the block is shown.
  const run = async (cmd: string, args: Record<string, unknown>, apply: (reply: unknown) => void,
    failed: (text: string) => void) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      const reply = await invoke<unknown>(cmd, args);
      if (alive.current) apply(reply);
    } catch (e) {
      const text = errorText(e);
      console.warn(`[settings] ${cmd} error:`, text);
      if (alive.current) failed(text);
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const startSetup = () => run("server_totp_setup", {}, (reply) => {
    const material = totpSetupOf(reply);
    if (!material) {
      setError(refusalText(reply) ?? NO_SETUP);
      return;
    }
    setError("");
    setConfirmCode("");
    setSetup(material);
  }, setError);

  const confirm = () => {
    if (!isFullCode(confirmCode)) return;
    void run("server_totp_enable", { code: confirmCode }, (reply) => {
      const refused = refusalText(reply);
      if (refused !== null) {
        setError(refused);
        return;
      }
      setError("");
      setEnabled(true);
      setSetup(null);
      setConfirmCode("");
    }, () => setError(WRONG_CODE));
  };

  const disable = () => {
    if (!isFullCode(disableCode)) return;
    void run("server_totp_disable", { code: disableCode }, (reply) => {
      const refused = refusalText(reply);
      if (refused !== null) {
        setError(refused);
        return;
      }
      setError("");
      setEnabled(false);
      setDisableOpen(false);
      setDisableCode("");
    }, setError);
  };

  let body;
  if (enabled) {
    body = (
      <>
        <p className="settings-ok">✓ Двухфакторная аутентификация включена</p>
        {disableOpen ? (
          <div className="settings-form">
            <CodeField label="Код из приложения-аутентификатора" value={disableCode} onChange={setDisableCode}
              onEnter={disable} autoFocus testId="settings-totp-disable-code" />
            <ErrorText text={error} testId="settings-totp-error" />
            <div className="settings-buttons">
              <button type="button" className="btn-secondary" onClick={() => {
                setDisableOpen(false);
                setDisableCode("");
                setError("");
              }}>
                Отмена
              </button>
              <button type="button" className="btn-primary" disabled={busy || !isFullCode(disableCode)}
                onClick={disable}>
                {busy ? "..." : "Отключить"}
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className="btn-secondary" onClick={() => {
            setError("");
            setDisableOpen(true);
          }}>
            Отключить 2FA
          </button>
        )}
      </>
    );
  } else if (setup) {
    body = (
      <div className="settings-form">
        <p className="settings-text">1. Отсканируйте QR-код в приложении-аутентификаторе</p>
        <p className="settings-text">2. Введите шестизначный код для подтверждения</p>
        <div className="settings-qr">
          <QrImage text={setup.otpAuth} width={200} margin={1} size={200} alt="QR-код для приложения-аутентификатора"
            testId="settings-totp-qr" />
        </div>
        {setup.secret !== "" ? (
          <code className="settings-secret" data-testid="settings-totp-secret">{setup.secret}</code>
        ) : null}
        <CodeField label="Код подтверждения" value={confirmCode} onChange={setConfirmCode} autoFocus
          onEnter={confirm} testId="settings-totp-code" />
        <ErrorText text={error} testId="settings-totp-error" />
        <div className="settings-buttons">
          <button type="button" className="btn-secondary" onClick={() => {
            setSetup(null);
            setConfirmCode("");
            setError("");
          }}>
            Отмена
          </button>
          <button type="button" className="btn-primary" disabled={busy || !isFullCode(confirmCode)} onClick={confirm}>
            {busy ? "..." : "Подтвердить"}
          </button>
        </div>
      </div>
    );
  } else {
    body = (
      <>
        <p className="settings-text">
          Защитите аккаунт одноразовыми кодами (Google Authenticator, Яндекс Ключ и т.д.)
        </p>
        <button type="button" className="btn-secondary" disabled={busy} onClick={() => void startSetup()}>
          {busy ? "..." : "Настроить 2FA"}
        </button>
        <ErrorText text={error} testId="settings-totp-error" />
      </>
    );
  }

  return (
    <Block title="Двухфакторная аутентификация (2FA)" testId="settings-totp">
      {body}
    </Block>
  );
}
