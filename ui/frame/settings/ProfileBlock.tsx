// "Мой профиль": the photo, the display name, the public key and the own contact card.
import { useRef, useState, type ChangeEvent } from "react";
import { CopyButton } from "../../common/CopyButton";
import { safeImageSrc } from "../../common/safety";
import { BearLogo } from "../../common/BearLogo";
import { AVATAR_ACCEPT, AVATAR_HINT, avatarFromFile } from "./avatarFile";
import { Block, ErrorText, Labelled } from "./parts";
import type { SettingsForm } from "./record";

const CHANGE_PHOTO = "Нажмите для смены фото";

interface ProfileBlockProps {
  form: SettingsForm;
  update: (patch: Partial<SettingsForm>) => void;
  publicKey: string | null;
  nicknameError: string;
  onShowCard: () => void;
}

export function ProfileBlock({ form, update, publicKey, nicknameError, onShowCard }: ProfileBlockProps) {
  const fileInput = useRef<HTMLInputElement>(null);
  const [avatarError, setAvatarError] = useState("");
  const picture = safeImageSrc(form.avatar);

  const pick = async (e: ChangeEvent<HTMLInputElement>) => {
    const input = e.currentTarget;
    const file = input.files?.[0];
    // The same file may be picked again after a refusal.
    input.value = "";
    if (!file) return;
    const result = await avatarFromFile(file);
    if (result.ok) {
      setAvatarError("");
      update({ avatar: result.dataUrl });
    } else {
      setAvatarError(result.error);
    }
  };

  return (
    <Block title="Мой профиль" testId="settings-profile">
      <div className="settings-avatar-row">
        <button type="button" className="settings-avatar" title={CHANGE_PHOTO} aria-label={CHANGE_PHOTO}
          data-testid="settings-avatar" onClick={() => fileInput.current?.click()}>
          {picture ? <img src={picture} alt="" draggable={false} /> : <BearLogo size={64} />}
        </button>
        <div className="settings-avatar-side">
          <span className="settings-caption">{CHANGE_PHOTO}</span>
          <span className="settings-hint">{AVATAR_HINT}</span>
          {form.avatar !== "" ? (
            <button type="button" className="btn-secondary settings-small" onClick={() => {
              setAvatarError("");
              update({ avatar: "" });
            }}>
              Удалить фото
            </button>
          ) : null}
        </div>
        <input ref={fileInput} type="file" accept={AVATAR_ACCEPT} hidden data-testid="settings-avatar-file"
          onChange={(e) => void pick(e)} />
      </div>
      <ErrorText text={avatarError} testId="settings-avatar-error" />

      <Labelled label="Отображаемое имя">
        {(id) => (
          <input id={id} className="settings-input" value={form.nickname} placeholder="Ваше имя"
            aria-invalid={nicknameError !== ""} onChange={(e) => update({ nickname: e.target.value })} />
        )}
      </Labelled>
      <ErrorText text={nicknameError} testId="settings-nickname-error" />

      <div className="settings-field">
        <span className="settings-label">Публичный ключ (ваш «номер»)</span>
        <div className="settings-key-row">
          <code className="settings-public-key" data-testid="settings-public-key">{publicKey ?? ""}</code>
          <CopyButton text={publicKey ?? ""} disabled={!publicKey} title="Скопировать публичный ключ"
            testId="settings-copy-public-key" />
        </div>
      </div>

      {publicKey !== null ? (
        <button type="button" className="btn-secondary settings-wide" onClick={onShowCard}>
          📲 Мой QR-код / Поделиться
        </button>
      ) : null}
    </Block>
  );
}
