// Everything this device knows about one contact, with its local settings, the safety
// number and the delete action. The form starts from the record it was opened with; the
// top block follows the live record in the store (status, last seen, badges).
import "../../styles/contacts.css";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { call } from "../../api/commands";
import { errorText } from "../../api/core";
import { COPIED_MS, CopyButton } from "../../common/CopyButton";
import { LetterAvatar } from "../../common/LetterAvatar";
import { Modal } from "../../common/Modal";
import { ToggleSwitch } from "../../common/ToggleSwitch";
import { useUiStore } from "../../store";
import { placeholderChat } from "../../store/messaging";
import type { DbContact } from "../../store/records";
import { ActivityBars } from "./ActivityBars";
import { ProfileSection } from "./ProfileSection";
import { contactName } from "../../common/names";
import { ACTIVITY_DAYS, activityCounts, presenceText } from "./rules";

// How many of the newest messages the activity bars look at.
export const ACTIVITY_MESSAGES = 500;

export interface ContactProfileProps {
  contact: DbContact;
  onClose: () => void;
}

export function ContactProfile({ contact, onClose }: ContactProfileProps) {
  const [edited, setEdited] = useState(false);
  return (
    <Modal onClose={onClose} width={380} label="Профиль контакта" testId="contact-profile"
      className="ct-dialog ct-profile" holdsInput={edited}>
      {/* Another contact starts a fresh form. */}
      <ProfileBody key={contact.public_key} contact={contact} onClose={onClose} onEdited={setEdited} />
    </Modal>
  );
}

const NO_ACTIVITY = new Array<number>(ACTIVITY_DAYS).fill(0);

function ProfileBody({ contact, onClose, onEdited }: ContactProfileProps & { onEdited: (edited: boolean) => void }) {
  const pk = contact.public_key;
  const live = useUiStore((s) => s.contacts.find((c) => c.public_key === pk)) ?? contact;
  const chat = useUiStore((s) => s.chats.find((c) => c.chat_type === "direct" && c.peer_key === pk)) ?? null;
  const chatId = chat?.id ?? 0;

  const [alias, setAlias] = useState(contact.local_alias ?? "");
  const [notes, setNotes] = useState(contact.notes ?? "");
  const [favorite, setFavorite] = useState(contact.is_favorite);
  const [blocked, setBlocked] = useState(contact.is_blocked);
  const [stealth, setStealth] = useState(false);
  const [stealthBusy, setStealthBusy] = useState(false);
  const [safety, setSafety] = useState("");
  const [activity, setActivity] = useState<number[]>(NO_ACTIVITY);
  const [saved, setSaved] = useState(false);
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The form as last stored, against which unsaved edits are told.
  const [base, setBase] = useState(() => ({ alias, notes, favorite, blocked }));
  const edited = alias !== base.alias || notes !== base.notes || favorite !== base.favorite || blocked !== base.blocked;
  // Told to the dialog in the same commit that draws the form: a passive effect would run a
  // task later, and an Escape pressed as "✓ Сохранено" shows would still find the dialog held.
  useLayoutEffect(() => onEdited(edited), [edited, onEdited]);

  useEffect(() => () => {
    if (savedTimer.current !== null) clearTimeout(savedTimer.current);
  }, []);

  useEffect(() => {
    let live = true;
    call("get_safety_number", { peerPk: pk }).then(
      (n) => {
        if (live) setSafety(typeof n === "string" ? n : "");
      },
      (e) => console.warn("[profile] safety number:", errorText(e)),
    );
    call("get_stealth_list").then(
      (list) => {
        if (live) setStealth(Array.isArray(list) && list.includes(pk));
      },
      (e) => console.warn("[profile] stealth list:", errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [pk]);

  useEffect(() => {
    if (chatId <= 0) return;
    let live = true;
    call("get_messages", { chatId, limit: ACTIVITY_MESSAGES }).then(
      (rows) => {
        if (live && Array.isArray(rows)) setActivity(activityCounts(rows, Date.now()));
      },
      (e) => console.warn("[profile] activity:", errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [chatId]);

  const name = contactName(live);

  const write = () => {
    const s = useUiStore.getState();
    const stored = s.chats.find((c) => c.chat_type === "direct" && c.peer_key === pk);
    s.setActiveChat(stored ?? placeholderChat(pk));
    s.setPage("main");
    onClose();
  };

  const toggleStealth = async () => {
    if (stealthBusy) return;
    setStealthBusy(true);
    try {
      await call(stealth ? "remove_stealth" : "add_stealth", { pk });
      setStealth((on) => !on);
    } catch (e) {
      console.warn("[profile] stealth:", errorText(e));
    } finally {
      setStealthBusy(false);
    }
  };

  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      await call("update_contact", {
        publicKey: pk,
        alias: alias.trim() || null,
        notes: notes.trim() || null,
        isFavorite: favorite,
        isBlocked: blocked,
      });
    } catch (e) {
      console.warn("[profile] save:", errorText(e));
      setSaving(false);
      return;
    }
    try {
      await useUiStore.getState().loadContacts();
    } catch (e) {
      console.warn("[profile] contacts reload:", errorText(e));
    }
    setSaving(false);
    setBase({ alias, notes, favorite, blocked });
    setSaved(true);
    if (savedTimer.current !== null) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => {
      savedTimer.current = null;
      setSaved(false);
    }, COPIED_MS);
  };

  const remove = async () => {
    if (deleting) return;
    setDeleting(true);
    try {
      await useUiStore.getState().deleteContact(pk);
    } catch (e) {
      console.warn("[profile] delete:", errorText(e));
      setDeleting(false);
      return;
    }
    onClose();
  };

  return (
    <>
      <header className="ct-header ct-profile-header">
        <button type="button" className="ct-back" title="Назад" onClick={onClose}>←</button>
        <h2 className="ct-title">Профиль контакта</h2>
      </header>
      <div className="ct-body">
        <div className="ct-profile-top">
          <span className="avatar-wrap">
            <LetterAvatar name={name} color="var(--accent)" size={64} picture={live.avatar_data}
              className="ct-profile-avatar" testId="profile-avatar" />
            <span className={`status-dot ${live.status} ct-profile-dot`} />
          </span>
          <p className="ct-profile-name" data-testid="profile-name">{name}</p>
          {live.nickname && live.nickname !== name ? <p className="ct-profile-nick">{live.nickname}</p> : null}
          {live.status_text ? <p className="ct-profile-status-text">{`"${live.status_text}"`}</p> : null}
          <p className={live.status === "online" ? "ct-presence ct-presence-online" : "ct-presence"}
            data-testid="profile-presence">
            {presenceText(live.status, live.last_seen, Date.now())}
          </p>
          {live.verified || live.is_favorite ? (
            <p className="ct-profile-badges">
              {live.verified ? <span className="ct-chip ct-chip-verified">✓ Верифицирован</span> : null}
              {live.is_favorite ? <span className="ct-chip ct-chip-favorite">★ Избранное</span> : null}
            </p>
          ) : null}
          <button type="button" className="btn-primary ct-write" onClick={write}>💬 Написать</button>
        </div>

        <ProfileSection title="Публичный ключ">
          <div className="ct-key-box">
            <code className="ct-key" data-testid="profile-key">{pk}</code>
            <CopyButton text={pk} title="Копировать" />
          </div>
        </ProfileSection>

        <ProfileSection title="Отображаемое имя">
          <input className="ct-input" aria-label="Отображаемое имя" placeholder={live.nickname} value={alias}
            autoComplete="off" onChange={(e) => setAlias(e.target.value)} />
        </ProfileSection>

        <ProfileSection title="Заметки">
          <textarea className="ct-notes" aria-label="Заметки" placeholder="Личные заметки о контакте..." value={notes}
            onChange={(e) => setNotes(e.target.value)} />
        </ProfileSection>

        <ProfileSection title="Параметры">
          <div className="ct-switch-row">
            <span>★ Избранное</span>
            <ToggleSwitch checked={favorite} onChange={setFavorite} label="★ Избранное" testId="switch-favorite" />
          </div>
          <div className={blocked ? "ct-switch-row ct-switch-blocked" : "ct-switch-row"}>
            <span>🚫 Заблокировать</span>
            <ToggleSwitch checked={blocked} onChange={setBlocked} color="var(--busy)" label="🚫 Заблокировать"
              testId="switch-block" />
          </div>
          <div className={stealth ? "ct-switch-row ct-switch-stealth" : "ct-switch-row"}>
            <span>👁 Режим невидимки</span>
            <ToggleSwitch checked={stealth} onChange={() => void toggleStealth()} color="var(--away)"
              disabled={stealthBusy} label="👁 Режим невидимки" testId="switch-stealth" />
          </div>
        </ProfileSection>

        <ProfileSection title="Активность (7 дней)">
          <ActivityBars counts={activity} />
        </ProfileSection>

        {safety ? (
          <ProfileSection title="Safety Number" testId="safety-section">
            <p className="ct-hint">Сравните этот код с контактом для подтверждения безопасности канала</p>
            <p className="ct-safety" data-testid="safety-number">{safety}</p>
          </ProfileSection>
        ) : null}

        <button type="button" className="btn-primary ct-save" disabled={saving} onClick={() => void save()}>
          {saved ? "✓ Сохранено" : "Сохранить"}
        </button>

        {confirming ? (
          <div className="ct-confirm" role="group" aria-label="Удаление контакта">
            <p>{`Удалить ${name}?`}</p>
            <div className="ct-buttons">
              <button type="button" className="btn-secondary" onClick={() => setConfirming(false)}>Отмена</button>
              <button type="button" className="ct-danger-solid" disabled={deleting} onClick={() => void remove()}>
                Удалить
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className="ct-danger" onClick={() => setConfirming(true)}>Удалить контакт</button>
        )}
      </div>
    </>
  );
}
