// Records as the program hands them to the page: snake_case keys, absent optionals null.
// Server objects of the organisation workspace are passed through as the server sends
// them; only the fields the page itself reads are typed, the rest stay open.

export interface IdentityInfo {
  nickname: string;
  public_key: string;
  has_identity: boolean;
  // Set when a stored identity exists but could not be loaded.
  load_error?: string;
}

// The own identity as the store keeps it: the program's answer plus what the page
// remembers of the server account.
export interface Identity extends IdentityInfo {
  email?: string;
  username?: string;
  user_id?: string;
}

export interface DbChat {
  id: number;
  chat_type: string; // "direct" | "group"
  peer_key: string | null;
  group_id: string | null;
  created_at: number;
  last_message: string | null;
  last_message_time: number | null;
  unread_count: number;
  group_name: string | null;
}

export interface DbContact {
  id: number;
  public_key: string;
  nickname: string;
  local_alias: string | null;
  status: string;
  status_text: string | null;
  last_seen: number | null;
  notes: string | null;
  is_blocked: boolean;
  is_favorite: boolean;
  added_at: number;
  verified: boolean;
  avatar_data: string | null;
  local_folder: string | null;
}

export interface DbMessage {
  id: number;
  chat_id: number;
  sender_key: string;
  content: string | null;
  content_type: string;
  timestamp: number;
  status: string;
  reply_to: number | null;
  edited_at: number | null;
  is_deleted: boolean;
  plaintext: string | null;
}

export interface GroupMember {
  group_id: string;
  public_key: string;
  nickname: string;
  is_admin: boolean;
  joined_at: number;
}

export interface SearchResult {
  msg_id: number;
  chat_id: number;
  sender_key: string;
  plaintext: string;
  timestamp: number;
  content_type: string;
  chat_type: string;
  peer_key: string | null;
  group_id: string | null;
}

export interface ContactRequest {
  id: number;
  public_key: string;
  nickname: string;
  direction: string;
  status: string;
  created_at: number;
}

export interface MessageReaction {
  id: number;
  message_id: number;
  sender_key: string;
  emoji: string;
  created_at: number;
}

export interface ServerSticker {
  id: string;
  pack_id: string;
  file_url: string;
  emoji: string;
  sort_order: number;
}

export interface ServerStickerPack {
  id: string;
  name: string;
  description: string;
  cover_url: string;
  price: number;
  is_free: boolean;
  is_active: boolean;
  stickers: ServerSticker[];
  is_purchased: boolean;
}

export interface StoreData {
  sticker_packs: ServerStickerPack[];
  gifts: unknown[];
  my_sticker_packs?: ServerStickerPack[];
}

export interface ServerStatus {
  connected: boolean;
  authenticated: boolean;
  public_key: string | null;
}

export interface Channel {
  id: string;
  owner_pk: string;
  owner_nickname: string;
  name: string;
  description: string;
  avatar_url: string;
  subscriber_count: number;
  is_verified: boolean;
  is_subscribed: boolean;
  is_owner: boolean;
  created_at: string;
  [key: string]: unknown;
}

export interface ChannelPost {
  id: string;
  channel_id: string;
  channel_name: string;
  author_pk: string;
  content: string;
  content_type: string;
  view_count: number;
  created_at: string;
  [key: string]: unknown;
}

// Organisation workspace objects: kept as the server returns them.
export type ServerObject = { id: string; [key: string]: unknown };

export interface OrgMessage extends ServerObject {
  channel_id: string;
  content: string;
  is_deleted?: boolean;
  reactions?: unknown;
}

export interface OrgChannel extends ServerObject {
  org_id: string;
}

export interface CalendarAttendee {
  event_id: string;
  user_pk: string;
  status: string;
}

export interface CalendarEvent extends ServerObject {
  org_id: string;
  start_at: string;
  is_all_day?: boolean;
  title: string;
  attendees?: CalendarAttendee[];
  my_status?: string;
}

export interface OrgTypingEntry {
  nickname: string;
  channelId: string;
}

export type ToastType = "message" | "request" | "error" | "success";

export interface Toast {
  id: number;
  type: ToastType;
  title: string;
  body?: string;
  chatId?: number;
  senderPk?: string;
}

export type Page = "onboarding" | "main" | "settings";
export type MyStatus = "online" | "away" | "na" | "dnd" | "invisible";
