// A server account: the e-mail login, its second-factor step, and the registration. The
// password and the one-time code live only in their step and go with it; the login's
// temporary token is handed to the second-factor step alone (Flow.carried).
import { useState } from "react";
import { call, type LoginReply, type ServerUser } from "../../../api/commands";
import { errorText } from "../../../api/core";
import { useUiStore } from "../../../store";
import { CODE_LENGTH, codeDigits } from "../../settings/rules";
import { isRecord } from "../../../common/fields";
import { rememberEmail } from "../account";
import type { Flow } from "../flow";
import { SECRET_FIELD } from "../../../common/safety";
import { BackButton, ErrorBox, onEnter } from "../parts";

// The account's names keep their text while the user goes back and forth; nothing offers to
// remember or correct them either.
const PLAIN_FIELD = SECRET_FIELD;

interface LoginStepProps {
  flow: Flow;
  login: string;
  setLogin: (v: string) => void;
  onSignedIn: (user: ServerUser) => Promise<void>;
}

export function EmailLoginStep({ flow, login, setLogin, onSignedIn }: LoginStepProps) {
  const [password, setPassword] = useState("");

  const submit = () => {
    const who = login.trim();
    if (who === "" || password === "") {
      flow.setError("Заполните все поля");
      return;
    }
    flow.run(async () => {
      let reply: LoginReply | null = null;
      try {
        reply = await call("server_email_login", { emailOrUsername: who, password });
      } catch {
        reply = null;
      }
      if (isRecord(reply) && reply.totp_required === true) {
        flow.go("totp", typeof reply.temp_token === "string" ? reply.temp_token : "");
      } else if (isRecord(reply) && isRecord(reply.user)) {
        await onSignedIn(reply.user as ServerUser);
      } else {
        flow.setError("Неверные данные или сервер недоступен");
      }
    });
  };

  return (
    <>
      <h2 className="onb-heading">Вход через email</h2>
      <p className="onb-text">Используйте email или имя пользователя</p>
      <input className="onb-field" placeholder="Email или имя пользователя" aria-label="Email или имя пользователя"
        autoFocus {...PLAIN_FIELD} value={login} onChange={(e) => setLogin(e.target.value)} />
      <input className="onb-field" type="password" placeholder="Пароль" aria-label="Пароль" {...SECRET_FIELD}
        value={password} onChange={(e) => setPassword(e.target.value)} onKeyDown={onEnter(submit)} />
      <ErrorBox flow={flow} />
      <button type="button" className="btn-primary onb-wide" disabled={flow.busy} onClick={submit}>
        {flow.busy ? "Вход..." : "Войти"}
      </button>
      <BackButton flow={flow} to="name" />
    </>
  );
}

export function TotpStep({ flow, onSignedIn }: { flow: Flow; onSignedIn: (user: ServerUser) => Promise<void> }) {
  const [code, setCode] = useState("");
  const tempToken = flow.carried;

  const submit = () => {
    if (code.length !== CODE_LENGTH) {
      flow.setError("Введите 6-значный код");
      return;
    }
    flow.run(async () => {
      let reply: LoginReply | null = null;
      try {
        reply = await call("server_totp_verify", { tempToken, code });
      } catch {
        reply = null;
      }
      if (isRecord(reply) && isRecord(reply.user)) {
        await onSignedIn(reply.user as ServerUser);
      } else {
        flow.setError("Неверный код");
      }
    });
  };

  return (
    <>
      <h2 className="onb-heading">Двухфакторная аутентификация</h2>
      <p className="onb-text">Введите 6-значный код из приложения-аутентификатора</p>
      <input className="onb-field onb-code" placeholder="000000" aria-label="Код" inputMode="numeric"
        maxLength={CODE_LENGTH} autoFocus {...SECRET_FIELD} value={code}
        onChange={(e) => setCode(codeDigits(e.target.value))}
        onKeyDown={onEnter(submit)} />
      <ErrorBox flow={flow} />
      <button type="button" className="btn-primary onb-wide" disabled={flow.busy || code.length !== CODE_LENGTH}
        onClick={submit}>
        {flow.busy ? "Проверка..." : "Подтвердить"}
      </button>
      <BackButton flow={flow} to="email-login" />
    </>
  );
}

interface RegisterStepProps {
  flow: Flow;
  email: string;
  setEmail: (v: string) => void;
  username: string;
  setUsername: (v: string) => void;
  // The identity is made and the account registered: its public key, for the keys step.
  onCreated: (publicKey: string) => void;
}

export function RegisterStep({ flow, email, setEmail, username, setUsername, onCreated }: RegisterStepProps) {
  const setIdentity = useUiStore((s) => s.setIdentity);
  const [newPassword, setNewPassword] = useState("");

  const submit = () => {
    const mail = email.trim();
    const name = username.trim();
    if (mail === "" || name === "" || newPassword === "") {
      flow.setError("Заполните все поля");
      return;
    }
    flow.run(async () => {
      try {
        const info = await call("create_identity", { nickname: name });
        const reply = await call("server_email_register", {
          pk: info.public_key,
          email: mail,
          username: name,
          password: newPassword,
        });
        if (isRecord(reply) && (reply.user || reply.token)) {
          setIdentity({ ...info, has_identity: true, email: mail });
          rememberEmail(mail);
          onCreated(info.public_key);
          flow.go("keys");
        } else {
          const refusal = isRecord(reply) && typeof reply.error === "string" ? reply.error : "";
          flow.setError(refusal || "Ошибка регистрации");
        }
      } catch (e) {
        flow.setError(errorText(e));
      }
    });
  };

  return (
    <>
      <h2 className="onb-heading">Регистрация</h2>
      <p className="onb-text">Создайте аккаунт с email-адресом</p>
      <input className="onb-field" type="email" placeholder="Email" aria-label="Email" autoFocus
        {...PLAIN_FIELD} value={email} onChange={(e) => setEmail(e.target.value)} />
      <input className="onb-field" placeholder="Имя пользователя" aria-label="Имя пользователя"
        {...PLAIN_FIELD} value={username} onChange={(e) => setUsername(e.target.value)} />
      <input className="onb-field" type="password" placeholder="Пароль (минимум 8 символов)"
        aria-label="Пароль (минимум 8 символов)" {...SECRET_FIELD} value={newPassword}
        onChange={(e) => setNewPassword(e.target.value)} onKeyDown={onEnter(submit)} />
      <ErrorBox flow={flow} />
      <button type="button" className="btn-primary onb-wide" disabled={flow.busy} onClick={submit}>
        {flow.busy ? "Регистрация..." : "Зарегистрироваться"}
      </button>
      <BackButton flow={flow} to="name" />
    </>
  );
}
