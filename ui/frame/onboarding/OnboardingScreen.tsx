// The way in: a new identity from a nickname (then its keys for backup), a restore from the private key text, or a server account by e-mail login
// (with its one-time-code step) or registration.
//
// Secrets on this screen (the private key text, its QR picture, passwords, one-time codes,
// the login's temporary token) live only in this component's state: they are never
// logged, never written to storage or an address, and are dropped whenever a step is left
// and when the screen goes. Their fields keep browsers and spell checkers away from them:
// autocomplete off (the webview keeps no passwords of its own, and the fields sit in no
// <form>, so nothing offers to store them), no spell checking, no autocorrection.
import "../../styles/onboarding.css";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { call, type LoginReply, type ServerUser } from "../../api/commands";
import { errorText } from "../../api/core";
import { CopyButton } from "../../common/CopyButton";
import { restoreNickname } from "../../common/keys";
import { cleanNickname } from "../../chat/contacts/invitation";
import { qrDataUrl } from "../../common/qr";
import { QrPicture } from "../../common/QrImage";
import { useUiStore } from "../../store";
import type { Identity, IdentityInfo } from "../../store/records";
import { BearLogo } from "../BearLogo";

// "no-keys": signed in to a server account on a device that holds no keys for it.
// "load-error": the device holds an identity whose keys could not be read at start.
export type OnboardingStep =
  | "name" | "keys" | "import" | "email-login" | "email-register" | "totp" | "no-keys" | "load-error";

export const NICKNAME_MAX = 32;
export const CODE_LENGTH = 6;

// Attributes of every field that holds a secret.
const SECRET_FIELD = {
  autoComplete: "off",
  spellCheck: false,
  autoCorrect: "off",
  autoCapitalize: "off",
} as const;

function onEnter(submit: () => void) {
  return (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit();
    }
  };
}

function rememberEmail(email: string) {
  try {
    localStorage.setItem("tarnik_email", email);
  } catch {
    console.warn("[onboarding] the e-mail address could not be remembered");
  }
}

function identityOfUser(user: ServerUser): Identity {
  return {
    nickname: user.nickname ?? "",
    public_key: user.public_key ?? "",
    has_identity: true,
    email: user.email ?? undefined,
  };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null;
}

export function OnboardingScreen() {
  const setIdentity = useUiStore((s) => s.setIdentity);
  const setPage = useUiStore((s) => s.setPage);

  const [step, setStep] = useState<OnboardingStep>("name");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const [nickname, setNickname] = useState("");
  const [publicKey, setPublicKey] = useState("");
  const [privateKey, setPrivateKey] = useState("");
  const [qrImage, setQrImage] = useState<string | null>(null);

  const [importText, setImportText] = useState("");

  const [login, setLogin] = useState("");
  const [password, setPassword] = useState("");
  const [tempToken, setTempToken] = useState("");
  const [code, setCode] = useState("");

  const [email, setEmail] = useState("");
  const [username, setUsername] = useState("");
  const [newPassword, setNewPassword] = useState("");

  const [loadError, setLoadError] = useState("");
  const [confirmSignOut, setConfirmSignOut] = useState(false);

  // Late answers (the private key, a QR picture) must not land after the screen or their
  // step has gone.
  const alive = useRef(true);
  const qrRequest = useRef(0);
  useEffect(() => {
    alive.current = true;
    // An identity that is stored but could not be loaded must not be replaced by one made
    // here unawares: the program refuses that, and the user is told why and what to do.
    call("get_identity").then(
      (info) => {
        const why = typeof info?.load_error === "string" ? info.load_error : "";
        if (!alive.current || info?.has_identity === true || why === "") return;
        setLoadError(why);
        setStep("load-error");
      },
      (e: unknown) => console.warn("[onboarding] get_identity:", errorText(e)),
    );
    return () => {
      alive.current = false;
      qrRequest.current++;
    };
  }, []);

  const dropSecrets = (keepTempToken: boolean, keepPrivateKey: boolean) => {
    setImportText("");
    setPassword("");
    setNewPassword("");
    setCode("");
    if (!keepTempToken) setTempToken("");
    if (!keepPrivateKey) {
      setPrivateKey("");
      qrRequest.current++;
      setQrImage(null);
    }
  };

  const go = (next: OnboardingStep) => {
    dropSecrets(next === "totp", next === "keys");
    setError("");
    setStep(next);
  };

  const finish = () => {
    dropSecrets(false, false);
    setPage("main");
  };

  // The seed text of the identity just made, for copying and the QR code; a failure leaves
  // the two buttons idle.
  const fetchPrivateKey = () => {
    call("export_keys").then(
      (text) => {
        if (alive.current && typeof text === "string") setPrivateKey(text);
      },
      () => console.info("[onboarding] the private key is not available for backup"),
    );
  };

  // Runs one submission: busy while it lasts, whatever its outcome.
  const running = useRef(false);
  const run = async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await work();
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const submitName = () => {
    const nick = nickname.trim();
    if (nick === "") {
      setError("Введите никнейм");
      return;
    }
    void run(async () => {
      let info: IdentityInfo;
      try {
        info = await call("create_identity", { nickname: nick });
      } catch (e) {
        setError(errorText(e));
        return;
      }
      setPublicKey(info.public_key);
      go("keys");
      setIdentity(info);
      fetchPrivateKey();
    });
  };

  const submitImport = () => {
    const text = importText.trim();
    if (text === "") {
      setError("Вставьте приватный ключ");
      return;
    }
    void run(async () => {
      try {
        const nick = await restoreNickname(text);
        const info = await call("import_keys", { encoded: text, nickname: nick });
        setIdentity(info);
        finish();
      } catch (e) {
        setError("Неверный ключ: " + errorText(e));
      }
    });
  };

  // A login gives the server session only: the keys that read and send messages live on the
  // device. With them the main screen opens; without them the user restores or makes them
  // first, since nothing could be sent or read otherwise.
  const signedIn = async (user: ServerUser) => {
    const email = typeof user.email === "string" ? user.email : "";
    rememberEmail(email);
    let local: IdentityInfo | null = null;
    try {
      local = await call("get_identity");
    } catch (e) {
      console.warn("[onboarding] get_identity:", errorText(e));
    }
    if (!alive.current) return;
    if (local?.has_identity === true) {
      setIdentity({ ...identityOfUser(user), ...local, email: email || undefined });
      finish();
      return;
    }
    setNickname(cleanNickname(user.nickname ?? "").slice(0, NICKNAME_MAX));
    go("no-keys");
  };

  const signOutStored = () => {
    void run(async () => {
      try {
        await call("sign_out");
      } catch (e) {
        setError(errorText(e));
        return;
      }
      setLoadError("");
      setConfirmSignOut(false);
      go("name");
    });
  };

  const submitLogin = () => {
    const who = login.trim();
    if (who === "" || password === "") {
      setError("Заполните все поля");
      return;
    }
    void run(async () => {
      let reply: LoginReply | null = null;
      try {
        reply = await call("server_email_login", { emailOrUsername: who, password });
      } catch {
        reply = null;
      }
      if (isObject(reply) && reply.totp_required === true) {
        go("totp");
        setTempToken(typeof reply.temp_token === "string" ? reply.temp_token : "");
      } else if (isObject(reply) && isObject(reply.user)) {
        await signedIn(reply.user as ServerUser);
      } else {
        setError("Неверные данные или сервер недоступен");
      }
    });
  };

  const submitCode = () => {
    if (code.length !== CODE_LENGTH) {
      setError("Введите 6-значный код");
      return;
    }
    void run(async () => {
      let reply: LoginReply | null = null;
      try {
        reply = await call("server_totp_verify", { tempToken, code });
      } catch {
        reply = null;
      }
      if (isObject(reply) && isObject(reply.user)) {
        await signedIn(reply.user as ServerUser);
      } else {
        setError("Неверный код");
      }
    });
  };

  const submitRegister = () => {
    const mail = email.trim();
    const name = username.trim();
    if (mail === "" || name === "" || newPassword === "") {
      setError("Заполните все поля");
      return;
    }
    void run(async () => {
      try {
        const info = await call("create_identity", { nickname: name });
        const reply = await call("server_email_register", {
          pk: info.public_key,
          email: mail,
          username: name,
          password: newPassword,
        });
        if (isObject(reply) && (reply.user || reply.token)) {
          setIdentity({ ...info, has_identity: true, email: mail });
          rememberEmail(mail);
          setPublicKey(info.public_key);
          go("keys");
          fetchPrivateKey();
        } else {
          const refusal = isObject(reply) && typeof reply.error === "string" ? reply.error : "";
          setError(refusal || "Ошибка регистрации");
        }
      } catch (e) {
        setError(errorText(e));
      }
    });
  };

  const toggleQr = async () => {
    const request = ++qrRequest.current;
    if (qrImage !== null) {
      setQrImage(null);
      return;
    }
    if (privateKey === "") return;
    try {
      const url = await qrDataUrl(privateKey, { width: 200, margin: 2, errorCorrectionLevel: "M" });
      if (alive.current && request === qrRequest.current) setQrImage(url);
    } catch {
      console.warn("[onboarding] the QR code could not be drawn");
    }
  };

  const back = (to: OnboardingStep) => (
    <button type="button" className="btn-secondary onb-wide" disabled={busy} onClick={() => go(to)}>
      ← Назад
    </button>
  );

  const errorBox = error !== "" && (
    <div className="onb-error" role="alert" data-testid="onboarding-error">
      {error}
    </div>
  );

  let body;
  switch (step) {
    case "name":
      body = (
        <>
          <h2 className="onb-heading">Добро пожаловать!</h2>
          <p className="onb-text">Введите никнейм — он будет виден другим пользователям</p>
          <input className="onb-field" placeholder="Ваш никнейм" aria-label="Никнейм" maxLength={NICKNAME_MAX}
            autoFocus value={nickname} onChange={(e) => setNickname(e.target.value)}
            onKeyDown={onEnter(submitName)} />
          {errorBox}
          <button type="button" className="btn-primary onb-wide" disabled={busy} onClick={submitName}>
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
      break;

    case "keys":
      body = (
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
          <button type="button" className="btn-primary onb-wide" onClick={finish}>
            Готово ✓
          </button>
        </>
      );
      break;

    case "import":
      body = (
        <>
          <h2 className="onb-heading">Восстановление</h2>
          <p className="onb-text">Введите ваш приватный ключ (Base58)</p>
          <textarea className="onb-field onb-textarea" placeholder="Приватный ключ..." aria-label="Приватный ключ"
            autoFocus {...SECRET_FIELD} value={importText} onChange={(e) => setImportText(e.target.value)} />
          {errorBox}
          <button type="button" className="btn-primary onb-wide" disabled={busy} onClick={submitImport}>
            {busy ? "Загрузка..." : "Восстановить"}
          </button>
          {back("name")}
        </>
      );
      break;

    case "email-login":
      body = (
        <>
          <h2 className="onb-heading">Вход через email</h2>
          <p className="onb-text">Используйте email или имя пользователя</p>
          <input className="onb-field" placeholder="Email или имя пользователя" aria-label="Email или имя пользователя"
            autoFocus autoComplete="off" spellCheck={false} autoCapitalize="off" autoCorrect="off"
            value={login} onChange={(e) => setLogin(e.target.value)} />
          <input className="onb-field" type="password" placeholder="Пароль" aria-label="Пароль" {...SECRET_FIELD}
            value={password} onChange={(e) => setPassword(e.target.value)} onKeyDown={onEnter(submitLogin)} />
          {errorBox}
          <button type="button" className="btn-primary onb-wide" disabled={busy} onClick={submitLogin}>
            {busy ? "Вход..." : "Войти"}
          </button>
          {back("name")}
        </>
      );
      break;

    case "email-register":
      body = (
        <>
          <h2 className="onb-heading">Регистрация</h2>
          <p className="onb-text">Создайте аккаунт с email-адресом</p>
          <input className="onb-field" type="email" placeholder="Email" aria-label="Email" autoFocus
            autoComplete="off" spellCheck={false} autoCapitalize="off" autoCorrect="off"
            value={email} onChange={(e) => setEmail(e.target.value)} />
          <input className="onb-field" placeholder="Имя пользователя" aria-label="Имя пользователя"
            autoComplete="off" spellCheck={false} autoCapitalize="off" autoCorrect="off"
            value={username} onChange={(e) => setUsername(e.target.value)} />
          <input className="onb-field" type="password" placeholder="Пароль (минимум 8 символов)"
            aria-label="Пароль (минимум 8 символов)" {...SECRET_FIELD} value={newPassword}
            onChange={(e) => setNewPassword(e.target.value)} onKeyDown={onEnter(submitRegister)} />
          {errorBox}
          <button type="button" className="btn-primary onb-wide" disabled={busy} onClick={submitRegister}>
            {busy ? "Регистрация..." : "Зарегистрироваться"}
          </button>
          {back("name")}
        </>
      );
      break;

    case "no-keys":
      body = (
        <>
          <h2 className="onb-heading">Ключи не найдены</h2>
          <p className="onb-text">
            Вход выполнен, но ключей шифрования на этом устройстве нет: без них нельзя ни отправлять,
            ни читать сообщения. Восстановите ключи из резервной копии или создайте новые.
          </p>
          <button type="button" className="btn-primary onb-wide" onClick={() => go("import")}>
            Восстановить из ключей
          </button>
          <button type="button" className="btn-secondary onb-wide" onClick={() => go("name")}>
            Создать новые ключи
          </button>
          <p className="onb-note">Сообщения, зашифрованные для прежних ключей, новые ключи не прочтут.</p>
        </>
      );
      break;

    case "load-error":
      body = (
        <>
          <h2 className="onb-heading">Не удалось загрузить ключи</h2>
          <p className="onb-text">На этом устройстве сохранена учётная запись, но её ключи не удалось прочитать:</p>
          <div className="onb-keybox onb-load-error" data-testid="identity-load-error">
            <span className="onb-key">{loadError}</span>
          </div>
          <p className="onb-text">
            Сделайте хранилище ключей доступным и запустите программу снова — или выйдите из учётной
            записи, чтобы начать заново.
          </p>
          {errorBox}
          {confirmSignOut ? (
            <div className="onb-warning" role="group" aria-label="Выход из аккаунта">
              Выйти? Сохранённые ключи будут заменены, как только вы создадите или восстановите другие.
              <div className="onb-links">
                <button type="button" className="btn-secondary" disabled={busy} onClick={() => setConfirmSignOut(false)}>
                  Отмена
                </button>
                <button type="button" className="btn-primary" disabled={busy} onClick={signOutStored}>
                  Выйти
                </button>
              </div>
            </div>
          ) : (
            <button type="button" className="btn-secondary onb-wide" onClick={() => setConfirmSignOut(true)}>
              🚪 Выйти из аккаунта
            </button>
          )}
        </>
      );
      break;

    case "totp":
      body = (
        <>
          <h2 className="onb-heading">Двухфакторная аутентификация</h2>
          <p className="onb-text">Введите 6-значный код из приложения-аутентификатора</p>
          <input className="onb-field onb-code" placeholder="000000" aria-label="Код" inputMode="numeric"
            maxLength={CODE_LENGTH} autoFocus {...SECRET_FIELD} value={code}
            onChange={(e) => setCode(e.target.value.replace(/\D/g, "").slice(0, CODE_LENGTH))}
            onKeyDown={onEnter(submitCode)} />
          {errorBox}
          <button type="button" className="btn-primary onb-wide" disabled={busy || code.length !== CODE_LENGTH}
            onClick={submitCode}>
            {busy ? "Проверка..." : "Подтвердить"}
          </button>
          {back("email-login")}
        </>
      );
      break;
  }

  return (
    <div className="onb-screen" data-screen="onboarding">
      <div className="onb-card" data-testid="onboarding-card" data-step={step}>
        <div className="onb-brand">
          <BearLogo size={80} />
          <div className="onb-name">ТАРНИК</div>
          <div className="onb-tagline">ЗАЩИЩЕННЫЙ МЕССЕНДЖЕР // АНОНИМНОСТЬ И БЕЗОПАСНОСТЬ</div>
        </div>
        {/* Keyed by step: each step's fields are new elements (and take the focus). */}
        <div className="onb-step" key={step}>
          {body}
        </div>
      </div>
    </div>
  );
}
