// An event's detail: when and where, who is invited and how they answered, the user's own
// answer, and delete for the one who made it. It shows the event as it was when opened.
import { useState } from "react";
import { confirmText } from "../../common/safety";
import { Modal } from "../../common/Modal";
import { useUiStore } from "../../store";
import { failureText } from "../failure";
import type { CalendarEvent } from "../../store/records";
import {
  RSVP_CHOICES, attendeesOf, isAllDay, shortKey, startDateText, statusLook, textOf, timeSpan,
} from "./rules";

interface Props {
  event: CalendarEvent;
  orgId: string;
  myPk: string;
  onClose: () => void;
}

export function OrgEventDialog({ event, orgId, myPk, onClose }: Props) {
  const rsvp = useUiStore((s) => s.rsvpOrgCalendarEvent);
  const remove = useUiStore((s) => s.deleteOrgCalendarEvent);
  const [answering, setAnswering] = useState(false);
  const [deleting, setDeleting] = useState(false);
  // Why the last answer or delete was refused; the event stays as it was.
  const [failure, setFailure] = useState<string | null>(null);

  const title = textOf(event.title);
  const location = textOf(event.location);
  const description = textOf(event.description);
  const attendees = attendeesOf(event);
  const mine = statusLook(event.my_status);
  const isCreator = myPk !== "" && event.creator_pk === myPk;
  const when = isAllDay(event) ? "📅 Весь день" : `🕐 ${timeSpan(event)}`;
  const date = startDateText(event);

  const answer = async (status: string) => {
    if (answering) return;
    setAnswering(true);
    setFailure(null);
    try {
      await rsvp(orgId, event.id, status);
      onClose();
    } catch (e) {
      console.warn("Calendar answer not sent:", e);
      setFailure(failureText("Ответ не отправлен", e));
    } finally {
      setAnswering(false);
    }
  };

  const del = async () => {
    if (deleting || !confirmText("Удалить событие?")) return;
    setDeleting(true);
    setFailure(null);
    try {
      await remove(orgId, event.id);
      onClose();
    } catch (e) {
      console.warn("Calendar event not deleted:", e);
      setFailure(failureText("Событие не удалено", e));
    } finally {
      setDeleting(false);
    }
  };

  return (
    <Modal onClose={onClose} width={400} label={title || "Событие"} testId="cal-event-dialog" className="cal-dialog">
      <header className="cal-dialog-head">
        <h2 className="cal-dialog-title">{title}</h2>
        <button type="button" className="cal-close" aria-label="Закрыть" onClick={onClose}>✕</button>
      </header>
      <p className="cal-detail-line">{date ? `${when} · ${date}` : when}</p>
      {location ? <p className="cal-detail-line">{`📍 ${location}`}</p> : null}
      {description ? <p className="cal-detail-desc">{description}</p> : null}
      <h3 className="cal-section">{`Участники (${attendees.length})`}</h3>
      <ul className="cal-attendees">
        {attendees.map((a, i) => {
          const look = statusLook(a.status);
          return (
            <li key={`${textOf(a.user_pk)}-${i}`} className="cal-attendee">
              <span style={{ color: look.colour }}>{look.icon}</span>
              <span className="cal-key">{shortKey(a.user_pk)}</span>
            </li>
          );
        })}
      </ul>
      <p className="cal-my-status">
        {"Ваш статус: "}
        <b style={{ color: mine.colour }}>{mine.label}</b>
      </p>
      <div className="cal-rsvp">
        {RSVP_CHOICES.map((c) => (
          <button key={c.status} type="button" className="cal-rsvp-btn" style={{ background: c.colour }}
            disabled={answering} onClick={() => void answer(c.status)}>
            {c.text}
          </button>
        ))}
      </div>
      {failure !== null ? <div className="error-box cal-failure" role="alert">{failure}</div> : null}
      {isCreator ? (
        <div className="cal-dialog-foot">
          <button type="button" className="cal-delete" disabled={deleting} onClick={() => void del()}>🗑 Удалить</button>
        </div>
      ) : null}
    </Modal>
  );
}
