// A new local group with chosen contacts. The members are sent in the order they were
// chosen: the first chosen is the first the group lists.
import "../../styles/contacts.css";
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../api/core";
import { Modal } from "../../common/Modal";
import { useUiStore } from "../../store";
import { MemberPickRow } from "./MemberPickRow";

export const GROUP_CREATED_CLOSE_MS = 1200;

export function CreateGroupDialog({ onClose }: { onClose: () => void }) {
  const [name, setName] = useState("");
  const [chosen, setChosen] = useState<string[]>([]);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [created, setCreated] = useState(false);
  const contacts = useUiStore((s) => s.contacts);
  const createGroup = useUiStore((s) => s.createGroup);
  const candidates = useMemo(() => contacts.filter((c) => !c.is_blocked), [contacts]);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!created) return;
    const t = setTimeout(() => closeRef.current(), GROUP_CREATED_CLOSE_MS);
    return () => clearTimeout(t);
  }, [created]);

  const toggle = (pk: string) => {
    setError("");
    setChosen((list) => (list.includes(pk) ? list.filter((k) => k !== pk) : [...list, pk]));
  };

  const submit = async () => {
    if (busy) return;
    const title = name.trim();
    if (!title) return setError("Введите название группы");
    if (chosen.length === 0) return setError("Выберите хотя бы одного участника");
    setBusy(true);
    try {
      await createGroup(title, chosen);
      setCreated(true);
    } catch (e) {
      setError(`Ошибка: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal onClose={onClose} width={400} label="Создать группу" testId="create-group-dialog" className="ct-dialog"
      holdsInput={!created && (name.trim() !== "" || chosen.length > 0)}>
      <header className="ct-header">
        <h2 className="ct-title">👥 Создать группу</h2>
      </header>
      {created ? (
        <p className="ct-success" role="status">✅ Группа создана!</p>
      ) : (
        <div className="ct-body">
          <label className="ct-label" htmlFor="ct-group-name">Название группы</label>
          <input id="ct-group-name" className="ct-input" placeholder="Например: Рабочая группа" value={name}
            autoFocus autoComplete="off"
            onChange={(e) => {
              setName(e.target.value);
              setError("");
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") void submit();
            }} />
          <p className="ct-label">{`Участники (${chosen.length} выбрано)`}</p>
          {candidates.length === 0 ? (
            <p className="ct-empty">Нет контактов для добавления</p>
          ) : (
            <ul className="ct-members" aria-label="Участники">
              {candidates.map((c) => (
                <MemberPickRow key={c.public_key} contact={c} chosen={chosen.includes(c.public_key)}
                  onToggle={() => toggle(c.public_key)} />
              ))}
            </ul>
          )}
          {error ? <p className="error-box" role="alert">{error}</p> : null}
          <div className="ct-buttons">
            <button type="button" className="btn-secondary" onClick={onClose}>Отмена</button>
            <button type="button" className="btn-primary" disabled={busy} onClick={() => void submit()}>
              {busy ? "Создание..." : "Создать"}
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}
