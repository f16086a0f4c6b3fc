// A new broadcast channel with a name and an optional description. On success it opens at
// once; a refusal is said on the dialog's error line in the server's own words.
import "../styles/channels.css";
import { useState } from "react";
import { errorText } from "../api/core";
import { Modal } from "../common/Modal";
import { useUiStore } from "../store";
import { CHANNEL_NAME_MAX, UNEXPECTED_ANSWER } from "./channel/rules";

export function CreateChannelDialog({ onClose }: { onClose: () => void }) {
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [error, setError] = useState("");
  const [creating, setCreating] = useState(false);

  const submit = async () => {
    if (creating) return;
    const title = name.trim();
    if (title === "") {
      setError("Введите название");
      return;
    }
    setError("");
    setCreating(true);
    try {
      const channel = await useUiStore.getState().createChannel(title, description.trim());
      if (channel !== null) {
        useUiStore.getState().setActiveChannel(channel);
        onClose();
        return;
      }
      setError(UNEXPECTED_ANSWER);
    } catch (e) {
      setError(errorText(e));
    }
    setCreating(false);
  };

  return (
    <Modal onClose={onClose} width={360} dim={0.5} label="Создать канал" testId="create-channel-dialog"
      className="ch-dialog">
      <h2 className="ch-dialog-title">Создать канал</h2>
      <label className="ch-label" htmlFor="ch-create-name">Название *</label>
      <input id="ch-create-name" value={name} placeholder="Название канала" maxLength={CHANNEL_NAME_MAX}
        autoFocus autoComplete="off"
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            void submit();
          }
        }} />
      <label className="ch-label" htmlFor="ch-create-description">Описание</label>
      <textarea id="ch-create-description" rows={3} value={description}
        placeholder="Описание канала (необязательно)" onChange={(e) => setDescription(e.target.value)} />
      {error !== "" ? <p className="error-box" role="alert" data-testid="create-channel-error">{error}</p> : null}
      <div className="ch-buttons">
        <button type="button" className="btn-secondary" onClick={onClose}>Отмена</button>
        <button type="button" className="btn-primary" disabled={creating} onClick={() => void submit()}>
          {creating ? "Создание..." : "Создать"}
        </button>
      </div>
    </Modal>
  );
}
