// Private notes of one meeting, kept on this device only, under the meeting's own key.
import { useState } from "react";

export const notesKey = (meetingId: string) => `meeting_notes_${meetingId}`;

export function readNotes(meetingId: string): string {
  try {
    return localStorage.getItem(notesKey(meetingId)) ?? "";
  } catch {
    return "";
  }
}

function writeNotes(meetingId: string, text: string): void {
  try {
    localStorage.setItem(notesKey(meetingId), text);
  } catch (e) {
    console.warn("meeting: notes not stored", e);
  }
}

export function MeetingNotes({ meetingId, onClose }: { meetingId: string; onClose(): void }) {
  const [text, setText] = useState(() => readNotes(meetingId));
  return (
    <aside className="meeting-panel" data-testid="meeting-notes" aria-label="Заметки встречи">
      <div className="meeting-panel-head">
        <span className="meeting-panel-title">📝 Заметки встречи</span>
        <button type="button" className="meeting-panel-close" title="Закрыть" onClick={onClose}>✕</button>
      </div>
      <div className="meeting-notes-hint">Сохраняется автоматически</div>
      <textarea className="meeting-notes-text" value={text} placeholder="Пишите заметки здесь..."
        aria-label="Заметки"
        onChange={(e) => {
          setText(e.target.value);
          writeNotes(meetingId, e.target.value);
        }} />
    </aside>
  );
}
