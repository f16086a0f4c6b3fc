// The owner's two dialogs over a channel: its name and description, and the question before
// the channel goes for good.
import { useState } from "react";
import { errorText } from "../../api/core";
import { alertText } from "../../common/safety";
import { Modal } from "../../common/Modal";
import { useUiStore } from "../../store";
import type { Channel } from "../../store/records";
import { CHANNEL_DESCRIPTION_MAX, CHANNEL_NAME_MAX, channelDescription, channelName, UNEXPECTED_ANSWER } from "./rules";

export function ChannelSettingsDialog({ channel, onClose }: { channel: Channel; onClose: () => void }) {
  const [name, setName] = useState(() => channelName(channel));
  const [description, setDescription] = useState(() => channelDescription(channel));
  const [saving, setSaving] = useState(false);

  const save = async () => {
    if (saving || name.trim() === "") return;
    setSaving(true);
    try {
      const saved = await useUiStore.getState().patchChannel(channel.id, {
        name: name.trim(), description: description.trim(),
      });
      if (saved !== null) {
        onClose();
        return;
      }
      alertText("Ошибка: " + UNEXPECTED_ANSWER);
    } catch (e) {
      alertText("Ошибка: " + errorText(e));
    }
    setSaving(false);
  };

  return (
    <Modal onClose={onClose} width={400} label="Настройки канала" testId="channel-settings" className="ch-dialog">
      <h2 className="ch-dialog-title">Настройки канала</h2>
      <label className="ch-label" htmlFor="ch-settings-name">Название</label>
      <input id="ch-settings-name" value={name} maxLength={CHANNEL_NAME_MAX} autoComplete="off"
        onChange={(e) => setName(e.target.value)} />
      <label className="ch-label" htmlFor="ch-settings-description">Описание</label>
      <textarea id="ch-settings-description" className="ch-settings-description" value={description}
        maxLength={CHANNEL_DESCRIPTION_MAX} onChange={(e) => setDescription(e.target.value)} />
      <div className="ch-buttons">
        <button type="button" className="btn-secondary" onClick={onClose}>Отмена</button>
        <button type="button" className="btn-primary" disabled={saving || name.trim() === ""}
          onClick={() => void save()}>
          {saving ? "Сохранение..." : "Сохранить"}
        </button>
      </div>
    </Modal>
  );
}

export function DeleteChannelDialog({ channel, onClose }: { channel: Channel; onClose: () => void }) {
  const [deleting, setDeleting] = useState(false);

  const confirm = async () => {
    if (deleting) return;
    setDeleting(true);
    try {
      // The store closes the channel once it is gone, which takes this view, and the dialog
      // with it, away.
      await useUiStore.getState().deleteChannel(channel.id);
    } catch (e) {
      alertText("Ошибка удаления: " + errorText(e));
      setDeleting(false);
    }
  };

  return (
    <Modal onClose={onClose} width={360} label="Удалить канал?" testId="channel-delete" className="ch-dialog">
      <h2 className="ch-dialog-title">Удалить канал?</h2>
      <p className="ch-dialog-text">Все записи будут удалены безвозвратно.</p>
      <div className="ch-buttons">
        <button type="button" className="btn-secondary" onClick={onClose}>Отмена</button>
        <button type="button" className="btn-primary ch-danger" disabled={deleting} onClick={() => void confirm()}>
          Удалить
        </button>
      </div>
    </Modal>
  );
}
