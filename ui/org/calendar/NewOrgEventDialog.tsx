// A new event of the organisation. Times are typed in the user's own clock and sent as UTC;
// an all-day event is sent as whole UTC days so that it keeps its date in every zone.
import { useState } from "react";
import { errorText } from "../../api/core";
import { Modal } from "../../common/Modal";
import { useUiStore } from "../../store";
import { eventPayload, shortKey, textOf, type EventForm } from "./rules";

const CREATE_FAILED = "Ошибка создания события";

interface Props {
  orgId: string;
  // the date inputs' first value, "2025-03-05"
  date: string;
  onClose: () => void;
}

export function NewOrgEventDialog({ orgId, date, onClose }: Props) {
  const members = useUiStore((s) => s.orgMembers);
  const create = useUiStore((s) => s.createOrgCalendarEvent);
  const [form, setForm] = useState<EventForm>({
    title: "", description: "", location: "", allDay: false,
    startDate: date, startTime: "09:00", endDate: date, endTime: "10:00", attendees: [],
  });
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const edit = (patch: Partial<EventForm>) => {
    setError("");
    setForm((f) => ({ ...f, ...patch }));
  };
  const toggle = (pk: string) => {
    setForm((f) => ({
      ...f,
      attendees: f.attendees.includes(pk) ? f.attendees.filter((k) => k !== pk) : [...f.attendees, pk],
    }));
  };

  const submit = async () => {
    if (busy) return;
    const out = eventPayload(form);
    if ("error" in out) return setError(out.error);
    setBusy(true);
    setError("");
    try {
      // An answer that is not an event (a refusal the server gave as a result) is a failure.
      const created = await create(orgId, out.payload);
      if (created) onClose();
      else setError(CREATE_FAILED);
    } catch (e) {
      setError(errorText(e) || CREATE_FAILED);
    } finally {
      setBusy(false);
    }
  };

  // Only members with a key can be invited; a member without a nickname shows its key.
  const pickable = members.filter((m) => textOf(m.user_pk) !== "");

  return (
    <Modal onClose={onClose} width={440} label="Новое событие" testId="cal-new-dialog" className="cal-dialog">
      <form className="cal-form" onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}>
        <h2 className="cal-dialog-title">📅 Новое событие</h2>
        <input className="cal-input" placeholder="Название *" aria-label="Название" value={form.title} autoFocus
          autoComplete="off" onChange={(e) => edit({ title: e.target.value })} />
        <textarea className="cal-input cal-textarea" placeholder="Описание (необязательно)" aria-label="Описание"
          rows={3} value={form.description} onChange={(e) => edit({ description: e.target.value })} />
        <input className="cal-input" placeholder="📍 Место" aria-label="Место" value={form.location} autoComplete="off"
          onChange={(e) => edit({ location: e.target.value })} />
        <label className="cal-check">
          <input type="checkbox" checked={form.allDay} onChange={(e) => edit({ allDay: e.target.checked })} />
          Весь день
        </label>
        <div className="cal-when">
          <fieldset className="cal-when-field">
            <legend>Начало</legend>
            <input type="date" className="cal-input" aria-label="Дата начала" value={form.startDate}
              onChange={(e) => edit({ startDate: e.target.value })} />
            {form.allDay ? null : (
              <input type="time" className="cal-input" aria-label="Время начала" value={form.startTime}
                onChange={(e) => edit({ startTime: e.target.value })} />
            )}
          </fieldset>
          <fieldset className="cal-when-field">
            <legend>Конец</legend>
            <input type="date" className="cal-input" aria-label="Дата окончания" value={form.endDate}
              onChange={(e) => edit({ endDate: e.target.value })} />
            {form.allDay ? null : (
              <input type="time" className="cal-input" aria-label="Время окончания" value={form.endTime}
                onChange={(e) => edit({ endTime: e.target.value })} />
            )}
          </fieldset>
        </div>
        {pickable.length > 0 ? (
          <fieldset className="cal-members">
            <legend>Участники</legend>
            <div className="cal-members-list">
              {pickable.map((m, i) => {
                const pk = textOf(m.user_pk);
                return (
                  <label key={`${pk}-${i}`} className="cal-check">
                    <input type="checkbox" checked={form.attendees.includes(pk)} onChange={() => toggle(pk)} />
                    {textOf(m.nickname) || shortKey(pk)}
                  </label>
                );
              })}
            </div>
          </fieldset>
        ) : null}
        {error ? <p className="error-box" role="alert">{error}</p> : null}
        <div className="cal-buttons">
          <button type="button" className="btn-secondary" onClick={onClose}>Отмена</button>
          <button type="submit" className="btn-primary" disabled={busy}>{busy ? "..." : "Создать"}</button>
        </div>
      </form>
    </Modal>
  );
}
