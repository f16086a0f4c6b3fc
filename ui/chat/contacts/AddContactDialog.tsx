// A contact request to a key taken from an invitation, a link or a bare key. What is pasted
// is someone else's text: it is only read (invitation.ts), shown as text, and the key that
// leaves is either the one the reader recognised or a key-shaped text the user typed.
import "../../styles/contacts.css";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { errorText } from "../../api/core";
import { publicKeyOfPrivateText } from "../../common/keys";
import { Modal } from "../../common/Modal";
import { useUiStore } from "../../store";
import {
  cleanNickname, NICKNAME_MAX, KEY_MIN_RECOGNISED, parseInvitation, withinInvitationLimit,
} from "../../common/invitation";

export const ADDED_CLOSE_MS = 1000;
// A typed key is at most this long (a public key has 44 characters; the slack is for the
// rare key-shaped text the user still wants to try).
const TYPED_KEY_MAX = 64;
const TYPED_KEY = /^[A-Za-z0-9]+$/;

const PLACEHOLDER = "Вставь приглашение:\nTarnik | Nickname | PublicKey\n\nили просто публичный ключ";

export const ERR_EMPTY = "Вставьте приглашение или публичный ключ";
export const ERR_OWN = "Это ваш собственный ключ";
export const ERR_SHORT = "Слишком короткий ключ — скопируйте полный";
// The own private key must never travel as a recipient: it would reach the server.
export const ERR_PRIVATE = "Это ваш приватный ключ — никому его не отправляйте";

interface AddContactDialogProps {
  onClose: () => void;
  prefillPk?: string;
  prefillNick?: string;
}

function startText(pk: string, nick: string): string {
  if (pk && nick) return `Tarnik | ${nick} | ${pk}`;
  return pk;
}

export function AddContactDialog({ onClose, prefillPk = "", prefillNick = "" }: AddContactDialogProps) {
  const [text, setText] = useState(() => startText(prefillPk, prefillNick));
  const [pk, setPk] = useState(prefillPk);
  const [nick, setNick] = useState(() => cleanNickname(prefillNick));
  const [comment, setComment] = useState(() => cleanNickname(prefillNick));
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [added, setAdded] = useState(false);
  const addContact = useUiStore((s) => s.addContact);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!added) return;
    const t = setTimeout(() => closeRef.current(), ADDED_CLOSE_MS);
    return () => clearTimeout(t);
  }, [added]);

  const change = (value: string) => {
    setText(value);
    setError("");
    const found = parseInvitation(value);
    if (!found) {
      setPk("");
      return;
    }
    setPk(found.pk);
    if (found.nick) {
      setNick(found.nick);
      setComment(found.nick);
    }
  };

  const submit = async () => {
    if (busy) return;
    const key = pk || text.trim();
    const note = comment.trim();
    if (!key) return setError(ERR_EMPTY);
    const own = useUiStore.getState().identity?.public_key ?? "";
    if (own && key === own) return setError(ERR_OWN);
    if (key.length < KEY_MIN_RECOGNISED) return setError(ERR_SHORT);
    // Whatever was not recognised is sent only when it looks like a key at all: a pasted
    // message or file must not go to the server as a recipient.
    if (!pk && (!withinInvitationLimit(text) || key.length > TYPED_KEY_MAX || !TYPED_KEY.test(key))) {
      return setError(ERR_EMPTY);
    }
    setBusy(true);
    try {
      if (own && (await publicKeyOfPrivateText(key)) === own) {
        setText("");
        setPk("");
        setError(ERR_PRIVATE);
        return;
      }
      await addContact(key, note);
      setAdded(true);
    } catch (e) {
      setError(`Ошибка: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const onCommentKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void submit();
    }
  };

  const recognised = pk.length > KEY_MIN_RECOGNISED;

  return (
    <Modal onClose={onClose} width={400} label="Добавить контакт" testId="add-contact-dialog" className="ct-dialog"
      holdsInput={!added && (text !== startText(prefillPk, prefillNick) || comment !== cleanNickname(prefillNick))}>
      <header className="ct-header">
        <h2 className="ct-title">Добавить контакт</h2>
      </header>
      {added ? (
        <p className="ct-success" role="status">✅ Контакт добавлен!</p>
      ) : (
        <div className="ct-body">
          <p className="ct-help">
            <b>Как получить ключ друга?</b>
            <br />
            Попроси его открыть <b>Настройки → Мой QR-код</b> и нажать
            <br />
            <b>«Копировать приглашение»</b> — затем вставь сюда
          </p>
          <label className="ct-label" htmlFor="ct-invitation">
            Приглашение / ключ
            {recognised ? <span className="ct-badge" data-testid="invitation-recognised">✓ распознано</span> : null}
          </label>
          <textarea id="ct-invitation" className={recognised ? "ct-invitation ct-recognised" : "ct-invitation"}
            placeholder={PLACEHOLDER} value={text} autoFocus autoComplete="off" spellCheck={false}
            autoCorrect="off" autoCapitalize="off" data-testid="invitation-input"
            onChange={(e) => change(e.target.value)} />
          {recognised ? (
            <p className="ct-found" data-testid="invitation-found">
              <span>🔑 Ключ: {pk.slice(0, 12)}…</span>
              {nick ? (
                <span>
                  {" "}👤 Ник: <b data-testid="invitation-nick">{nick}</b>
                </span>
              ) : null}
            </p>
          ) : null}
          <label className="ct-label" htmlFor="ct-comment">Комментарий (необязательно)</label>
          <input id="ct-comment" className="ct-input" placeholder="Например: откуда вы знакомы" value={comment}
            maxLength={NICKNAME_MAX} autoComplete="off" spellCheck={false}
            onChange={(e) => {
              setComment(e.target.value);
              setError("");
            }}
            onKeyDown={onCommentKey} />
          {error ? <p className="error-box" role="alert">{error}</p> : null}
          <div className="ct-buttons">
            <button type="button" className="btn-secondary" onClick={onClose}>Отмена</button>
            <button type="button" className="btn-primary" disabled={busy} onClick={() => void submit()}>
              {busy ? "Добавление..." : "Добавить"}
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}
