// The screen's small rules: the short ID, one-time codes, server replies of the second
// factor and of the sessions, and the choices the screen offers.
import { isRecord } from "../../common/fields";
import { STATUS_LABELS } from "../../common/status";
import type { MyStatus } from "../../store/records";
import type { ThemeSetting } from "./record";

export const SHORT_ID_MAX = 10;
export const CODE_LENGTH = 6;

// The error of a short ID, or "" when it may be saved (an empty one may: it clears it).
export function shortIdError(id: string): string {
  if (id === "") return "";
  if (id.length < 3) return "Минимум 3 символа";
  if (id.length > SHORT_ID_MAX) return "Максимум 10 символов";
  if (!/^[A-Za-z0-9_]+$/.test(id)) return "Только буквы, цифры и _";
  return "";
}

// The display name is the identity's nickname: a blank one would leave the program with an
// identity it takes for none at the next start.
export function nicknameError(name: string): string {
  return name.trim() === "" ? "Введите отображаемое имя: оно не может быть пустым" : "";
}

// A one-time code as it may stand in its field: digits only, at most six.
export function codeDigits(typed: string): string {
  return typed.replace(/\D/g, "").slice(0, CODE_LENGTH);
}

export function isFullCode(code: string): boolean {
  return code.length === CODE_LENGTH && /^\d+$/.test(code);
}

// A session's token as the screen may show it: its first 8 characters, never the rest.
export function abbreviateToken(token: string): string {
  return `${Array.from(token).slice(0, 8).join("")}…`;
}


const REFUSED = "Сервер отклонил запрос";

// The server's refusal in a reply of the second-factor and session commands, or null when
// the reply is not one. These commands hand the server's body over whatever its status, so
// a wrong code arrives as a successful reply holding {"error": …} (or {"success": false}).
export function refusalText(reply: unknown): string | null {
  if (!isRecord(reply)) return null;
  const error = reply.error;
  if (typeof error === "string" && error.trim() !== "") return error;
  if (isRecord(error) && typeof error.message === "string" && error.message.trim() !== "") return error.message;
  if (error === true || reply.success === false || reply.ok === false) {
    return typeof reply.message === "string" && reply.message.trim() !== "" ? reply.message : REFUSED;
  }
  return null;
}

export interface TotpSetup {
  otpAuth: string;
  secret: string;
}

// The material of a set-up reply, or null when it carries none. Only an otpauth: address
// is taken: it is drawn as a QR code and nothing else.
export function totpSetupOf(reply: unknown): TotpSetup | null {
  if (!isRecord(reply) || refusalText(reply) !== null) return null;
  const otpAuth = reply.otp_auth;
  if (typeof otpAuth !== "string" || !/^otpauth:\/\//i.test(otpAuth)) return null;
  return { otpAuth, secret: typeof reply.secret === "string" ? reply.secret : "" };
}

export interface Session {
  token: string;
  current: boolean;
}

// The session list from its reply: null gives an empty list; rows without a token text
// are left out (there is nothing to show or to end for them).
export function sessionsOf(reply: unknown): Session[] {
  if (!Array.isArray(reply)) return [];
  const out: Session[] = [];
  for (const row of reply) {
    if (isRecord(row) && typeof row.token === "string" && row.token !== "") {
      out.push({ token: row.token, current: row.current === true });
    }
  }
  return out;
}

export const STATUSES: readonly { id: MyStatus; label: string }[] = [
  { id: "online", label: STATUS_LABELS.online },
  { id: "away", label: STATUS_LABELS.away },
  { id: "na", label: STATUS_LABELS.na },
  { id: "dnd", label: STATUS_LABELS.dnd },
  { id: "invisible", label: STATUS_LABELS.invisible },
];

export const THEMES: readonly { id: ThemeSetting; label: string }[] = [
  { id: "system", label: "Авто" },
  { id: "light", label: "Светлая" },
  { id: "dark", label: "Тёмная" },
];

export interface Skin {
  id: string;
  label: string;
  bg: string;
  accent: string;
  sidebar: string;
  bubble: string;
}

// The skins' own colours, for their miniatures (fixed: a miniature shows the skin, not
// the theme in force).
export const SKINS: readonly Skin[] = [
  { id: "terminal", label: "Terminal", bg: "#1A1A1A", accent: "#D0D0D0", sidebar: "#1F1F1F", bubble: "#2D2D2D" },
  { id: "classic", label: "Classic", bg: "#E8ECF0", accent: "#0066CC", sidebar: "#D4DAE3", bubble: "#FFF4A3" },
  { id: "matrix", label: "Matrix", bg: "#000000", accent: "#00FF41", sidebar: "#050F05", bubble: "#002200" },
  { id: "amber", label: "Amber", bg: "#1A0E00", accent: "#FFB000", sidebar: "#1E1000", bubble: "#332000" },
  { id: "purple", label: "Purple", bg: "#17212B", accent: "#8E85EE", sidebar: "#17212B", bubble: "#2B5278" },
];

export const ZOOMS: readonly number[] = [100, 125, 150, 200];
