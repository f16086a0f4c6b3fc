// What a call window shows and accepts, without the media engine: who the call is with, the
// status line, and the checks every signalling event from the server passes before it can
// touch the connection.
import { formatClock } from "../../common/format";

export type CallType = "audio" | "video";
export type CallPhase = "incoming" | "outgoing" | "active" | "ended";

export interface IncomingCallInfo {
  fromPk: string;
  fromName: string;
  callType: CallType;
  offer: unknown;
}

export interface CallPeer {
  peerKey: string;
  name: string;
  callType: CallType;
  incoming: boolean;
}

export const TEXT = {
  outgoing: "Исходящий звонок…",
  incomingVideo: "📹 Видеозвонок",
  incomingAudio: "📞 Голосовой звонок",
  ended: "Звонок завершён",
  noMedia: "Нет доступа к микрофону/камере",
  // The window's engine was built without WebRTC (the desktop window on some systems).
  noEngine: "Звонки здесь недоступны: в этом окне нет WebRTC",
  callFailed: "Ошибка звонка: ",
  connecting: "Соединение…",
  // The connection never came up: the media path failed, or no media within the bound.
  noConnection: "Не удалось соединиться с собеседником: звонок завершён",
  busy: "Абонент занят",
  answerFailed: "Ошибка ответа: ",
  accept: "Принять",
  decline: "Отклонить",
  muteOn: "Выключить микрофон",
  muteOff: "Включить микрофон",
  cameraOn: "Выключить камеру",
  cameraOff: "Включить камеру",
  hangUp: "Завершить",
  fallbackName: "Контакт",
} as const;

// After either side hangs up, and after declining.
export const CLOSE_AFTER_MS = 1500;
export const CLOSE_AFTER_DECLINE_MS = 500;
export const TICK_MS = 1000;
// How long an answered call may take to connect before it is given up.
export const CONNECT_TIMEOUT_MS = 30_000;

export function callPeer(p: {
  toPk?: string;
  toName?: string;
  callType?: CallType;
  incomingCall?: IncomingCallInfo | null;
}): CallPeer {
  const inc = p.incomingCall ?? null;
  return {
    peerKey: inc?.fromPk || p.toPk || "",
    name: inc?.fromName || p.toName || TEXT.fallbackName,
    callType: inc ? (inc.callType === "video" ? "video" : "audio") : p.callType === "video" ? "video" : "audio",
    incoming: inc !== null,
  };
}

export function statusText(phase: CallPhase, callType: CallType, elapsed: number, connected = true): string {
  switch (phase) {
    case "outgoing":
      return TEXT.outgoing;
    case "incoming":
      return callType === "video" ? TEXT.incomingVideo : TEXT.incomingAudio;
    case "active":
      // Minutes and seconds, each at least two digits: 3725 s is "62:05"; the clock runs
      // only once the media flow.
      return connected ? formatClock(elapsed) : TEXT.connecting;
    case "ended":
      return TEXT.ended;
  }
}

// The payload of a call event when it comes from the call's peer; anything else (another
// key, no key, no object) is not this call's business.
export function fromPeer(payload: unknown, peerKey: string): Record<string, unknown> | null {
  if (peerKey === "" || typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const p = payload as Record<string, unknown>;
  return p.from_pk === peerKey ? p : null;
}
