// What the main page shows while no chat is open.
import { BearLogo } from "../common/BearLogo";

const FEATURES = [
  ["🔒", "E2E шифрование"],
  ["🛡️", "Анонимность без регистрации"],
  ["🌐", "Собственный защищённый сервер"],
  ["🔑", "Ваши ключи — ваши данные"],
] as const;

export function WelcomePanel({ onAddContact }: { onAddContact: () => void }) {
  return (
    <div className="welcome" data-testid="welcome">
      <BearLogo size={80} />
      <h1 className="welcome-name">ТАРНИК</h1>
      <p className="welcome-line">ЗАЩИЩЕННЫЙ МЕССЕНДЖЕР</p>
      <p className="welcome-line welcome-line-muted">АНОНИМНОСТЬ И БЕЗОПАСНОСТЬ</p>
      <ul className="welcome-features">
        {FEATURES.map(([icon, text]) => (
          <li key={text}>
            <span className="welcome-icon" aria-hidden="true">{icon}</span>
            <span>{text}</span>
          </li>
        ))}
      </ul>
      <button type="button" className="btn-primary" onClick={onAddContact}>
        + Добавить контакт
      </button>
    </div>
  );
}
