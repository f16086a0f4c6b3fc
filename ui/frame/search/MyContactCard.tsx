// The user's own contact card: the invitation text and its QR code, for another user to
// add them. Only public data is shown here: the name, the public key and the short id.
import { useEffect, useState } from "react";
import { useCopied } from "../../common/CopyButton";
import { Modal } from "../../common/Modal";
import { QrPicture } from "../../common/QrImage";
import { safeImageSrc } from "../../common/safety";
import { BearLogo } from "../../common/BearLogo";
import { invitationText } from "../../common/invitation";
import "../../styles/search.css";

export interface MyContactCardProps {
  nickname: string;
  publicKey: string;
  avatar?: string | null;
  customId?: string | null;
  onClose: () => void;
}

// Dark modules on white whatever the theme: a phone camera needs the contrast.
const QR_OPTIONS = { width: 256, margin: 2, color: { dark: "#1a1a1a", light: "#ffffff" }, type: "image/png" } as const;

async function invitationQr(text: string): Promise<string> {
  const { toDataURL } = await import("qrcode");
  return toDataURL(text, QR_OPTIONS);
}

export function MyContactCard({ nickname, publicKey, avatar, customId, onClose }: MyContactCardProps) {
  const [qr, setQr] = useState("");
  const [copied, copy] = useCopied();
  const invitation = invitationText(nickname, publicKey, customId);
  const picture = safeImageSrc(avatar);

  useEffect(() => {
    let live = true;
    setQr("");
    invitationQr(invitation).then(
      (url) => live && setQr(url),
      () => console.warn("[contact card] the QR code could not be drawn"),
    );
    return () => {
      live = false;
    };
  }, [invitation]);

  return (
    <Modal onClose={onClose} width={360} label="Мой контакт" testId="my-contact-card" className="my-contact-card">
      <div className="search-card-header">
        <h2 className="search-card-title">Мой контакт</h2>
        <button type="button" className="search-card-close" onClick={onClose} aria-label="Закрыть">✕</button>
      </div>
      <div className="my-card-body">
        <div className="my-card-avatar">
          {picture ? <img src={picture} alt="" draggable={false} /> : <BearLogo size={56} />}
        </div>
        <div className="my-card-nick">{nickname}</div>
        {customId ? <div className="my-card-badge">@{customId}</div> : null}
        <div className="my-card-qr">
          {qr ? <QrPicture src={qr} size={200} alt="QR-код" testId="my-card-qr" /> : <div className="my-card-qr-wait">...</div>}
        </div>
        <p className="my-card-hint">Покажи этот экран или отправь скриншот другому пользователю</p>
        <div className="my-card-key-label">Публичный ключ</div>
        <div className="my-card-key-row">
          <code className="my-card-key" data-testid="my-card-key">{publicKey}</code>
          <button type="button" className="btn-icon" title="Копировать ключ" data-testid="my-card-copy-key"
            onClick={() => void copy(publicKey)}>
            {copied ? "✓" : "📋"}
          </button>
        </div>
        <button type="button" className="btn-primary my-card-invite" data-testid="my-card-copy-invite"
          onClick={() => void copy(invitation)}>
          {copied ? "✓ Скопировано!" : "📤 Копировать приглашение"}
        </button>
        <p className="my-card-footnote">
          Приглашение — текст вида <b>{`Tarnik | ${nickname} | ...`}</b>
          <br />
          Другой пользователь вставляет его в «Добавить контакт» — все поля заполнятся сами
        </p>
      </div>
    </Modal>
  );
}
