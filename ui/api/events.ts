// Every event of the program the page listens to, with its payload, written once.
//
// A payload is never trusted: the program passes many of them on from the server as they
// came. A handler therefore gets it `Unchecked`: usable only through a checking function,
// `fieldsOf` here or a reader of its own (anything is accepted where `unknown` is), and
// `fieldsOf` offers exactly the keys below, each still `unknown` until checked. A renamed
// key fails the type check at the reader.
import { listen, type DownloadEvent, type Unlisten } from "./core";

// Raised by the desktop window only; under the browser bridge these never come.
export interface DownloadFinished {
  fileName: string;
  path: string;
}
export interface DownloadFailed {
  fileName: string;
  error: string;
}

// An organisation event the program sorts by its kind: `type` is the server's frame type
// ("org_task_created", "org_meeting_offer", …), `payload` the server's object.
export interface TypedOrgEvent {
  type: string;
  payload: unknown;
}

// A signal of a direct call, relayed from the peer as the server sent it.
export interface CallSignal {
  from_pk: string;
  data?: unknown;
  reason?: string;
}

export interface Events {
  // ---- messages and contacts (the program's own) ----
  "new-message": { chat_id: number; msg_id: number; sender_pk: string; preview: string; sender_name?: string };
  "message-edited": { message_id: number; new_content: string };
  "message-deleted": { message_id: number };
  "reaction-update": { message_id: number; sender_pk: string; emoji: string; action: "add" | "remove" };
  "outbox-updated": { msg_id: number; status: string };
  "contact-request": { sender_pk: string; nickname: string };
  "contact-accepted": { pk: string; nickname: string };
  "contact-status": { pk: string; status: string; status_text: string; avatar: string };
  "group-left": { chat_id: number | null; group_id: string };
  "group-dissolved": { group_id: string };
  // Listened to, but not raised by the program today: its read receipt comes as
  // "read-receipt-server" with the server's payload, and groups raise no invite or message event.
  "read-receipt": { peer_pk: string };
  "group-invite": { group_id: string };
  "group-message": { group_id: string; chat_id: number; sender_pk: string; sender_name?: string; preview: string };

  // ---- relayed from the server as it sent them ----
  typing: { sender_pk: string; is_typing: boolean; chat_id?: unknown };
  nudge: { sender_pk: string };
  "gift-received": { gift_name: string; from_name: string; message: string };
  "call-invite": { from_pk: string; call_type: string; data: unknown };
  "call-answer": CallSignal;
  "call-ice": CallSignal;
  "call-hangup": CallSignal;

  // ---- the server link ----
  "server-connected": null;
  "server-disconnected": null;
  // Not raised by the program today (a refused login ends in "server-disconnected").
  "server-auth-failed": null;

  // ---- the tray, the window and updates ----
  // A page name ("main", "settings", …) and a status name, checked by the frame.
  navigate: string;
  "tray-status-change": string;
  // The version the tray offers.
  "update-available-tray": string;
  "updater://download": DownloadEvent;
  "download-finished": DownloadFinished;
  "download-failed": DownloadFailed;

  // ---- the organisation workspace: the server's objects as they came ----
  "org-message": { id: string; channel_id: string; content: string; thread_id?: unknown; [key: string]: unknown };
  "org-message-updated": { id: string; channel_id: string; content: string; [key: string]: unknown };
  "org-message-deleted": { id: string; channel_id: string };
  "org-typing": { sender_pk: string; channel_id: string; nickname: string; is_typing: boolean };
  "org-reaction": { message_id: string; reactions: unknown };
  "org-pin-update": { channel_id: string; pinned: unknown };
  "org-file-uploaded": { id: string; channel_id?: string; [key: string]: unknown };
  "org-file-deleted": { file_id: string; channel_id: string };
  "org-calendar-created": { id: string; org_id: string; start_at: string; title: string; [key: string]: unknown };
  "org-calendar-updated": { id: string; org_id: string; start_at: string; title: string; [key: string]: unknown };
  "org-calendar-deleted": { event_id: string };
  "org-calendar-rsvp": { event_id: string; user_pk: string; status: string };
  "org-task-update": TypedOrgEvent;
  "org-meeting-update": TypedOrgEvent;
  "org-meeting-signal": TypedOrgEvent;
  "org-meeting": TypedOrgEvent;
}

export type EventName = keyof Events;

declare const payloadOf: unique symbol;
// A payload as it arrived; see the header.
export type Unchecked<P> = { readonly [payloadOf]?: P };

// The keys a payload of this kind may carry, none of them checked yet.
export type Fields<P> = { readonly [K in keyof P]?: unknown };

// Subscribes to one event; returns the function that ends the subscription.
export function onEvent<N extends EventName>(name: N, handler: (payload: Unchecked<Events[N]>) => void): Unlisten {
  return listen<Unchecked<Events[N]>>(name, handler);
}

// The payload's fields when it is a plain object, otherwise null.
export function fieldsOf<P>(payload: Unchecked<P>): Fields<P> | null {
  return payload !== null && typeof payload === "object" && !Array.isArray(payload) ? (payload as Fields<P>) : null;
}
