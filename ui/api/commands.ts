// Every command the page sends to the program: its name, the argument object and the answer,
// written once. `call(name, args)` is the only way a module outside ui/api/ reaches a command,
// so a renamed command or argument key fails the type check instead of failing at run time.
//
// Argument keys and kinds are the program's (its command table checks them: text is a
// string, an i64/u32 a whole number, an optional one may be left out or sent as null, a
// json value must be present). Answers of local commands are the program's own records;
// answers that the program passes on from the server untouched are `unknown` where the page
// checks them before use, and typed where the program writes them as a record.
import { invoke } from "./core";
import type {
  Channel,
  ChannelPost,
  ContactRequest,
  DbChat,
  DbContact,
  DbMessage,
  GroupMember,
  IdentityInfo,
  MessageReaction,
  SearchResult,
  ServerStatus,
  ServerStickerPack,
  StoreData,
} from "../store/records";

// The settings record `get_settings` gives and `save_settings` takes: all 18 keys, always.
export interface SettingsRecord {
  nickname: string;
  public_key: string;
  status: string;
  status_text: string;
  lan_enabled: boolean;
  notify_sounds: boolean;
  theme: string;
  avatar_data: string;
  custom_id: string;
  auto_response: string;
  history_enabled: boolean;
  allow_list: string;
  deny_list: string;
  invisible_list: string;
  ignore_list: string;
  away_message: string;
  dnd_message: string;
  theme_skin: string;
}

// A queued outgoing item (a file waiting for its peer).
export interface OutboxItem {
  id: number;
  kind: string;
  target: string;
  msg_id: number;
  payload: string;
  content_type: string;
  status: string;
  attempts: number;
  next_retry_at: number;
  last_error: string | null;
  created_at: number;
  updated_at: number;
}

// The user as the server describes them after a login or a registration.
export interface ServerUser {
  nickname?: string | null;
  public_key?: string | null;
  email?: string | null;
}

// The answer to a password login or a second-factor code: either the user, or the request
// for a code with the token that carries the login over to it.
export interface LoginReply {
  totp_required?: boolean;
  temp_token?: string | null;
  user?: ServerUser | null;
}

export interface RegisterReply {
  user?: unknown;
  token?: unknown;
  error?: unknown;
}

// How the program reads each argument (its command table's kinds), with the page's type for it.
// An optional kind may be left out or sent as null; every other key must be present.
export interface ArgKinds {
  text: string;
  optional_text: string | null | undefined;
  i64: number;
  optional_i64: number | null | undefined;
  u32: number;
  boolean: boolean;
  text_list: string[];
  i64_list: number[];
  // A byte list: the transport writes a typed array as its list of numbers.
  bytes: Uint8Array | number[];
  // Any JSON value, null included; the key must be present.
  json: unknown;
  record: unknown;
}
export type ArgKind = keyof ArgKinds;

// One argument: its kind, and the page's type for it (a record's own type).
export interface Arg<K extends ArgKind = ArgKind, T = ArgKinds[K]> {
  readonly kind: K;
  readonly type?: T;
}

const kind = <K extends ArgKind>(k: K): Arg<K> => ({ kind: k });
const text = kind("text");
const optText = kind("optional_text");
const i64 = kind("i64");
const optI64 = kind("optional_i64");
const u32 = kind("u32");
const bool = kind("boolean");
const texts = kind("text_list");
const i64s = kind("i64_list");
const bytes = kind("bytes");
const json = kind("json");
const record = <T>(): Arg<"record", T> => ({ kind: "record" });

type ArgSpecs = Readonly<Record<string, Arg>>;
type Optional = "optional_text" | "optional_i64";
type TypeOf<A> = A extends Arg<ArgKind, infer T> ? T : never;
type OptionalKeys<S extends ArgSpecs> = { [K in keyof S]: S[K]["kind"] extends Optional ? K : never }[keyof S];
type Flat<T> = { [K in keyof T]: T[K] };
export type ArgsFrom<S extends ArgSpecs> = Flat<
  { [K in Exclude<keyof S, OptionalKeys<S>>]: TypeOf<S[K]> } & { [K in OptionalKeys<S>]?: TypeOf<S[K]> }
>;

export interface CommandSpec<S extends ArgSpecs = ArgSpecs, R = unknown> {
  readonly args: S;
  // Only a type: what the command answers.
  readonly result?: R;
}

// The answer's type, written where the command is.
interface Returns<R> {
  readonly result?: R;
}
const returns = <R>(): Returns<R> => ({});

function command<R, S extends ArgSpecs = Record<never, never>>(_result: Returns<R>, args?: S): CommandSpec<S, R> {
  return { args: (args ?? {}) as S };
}

// name → its arguments and its answer
export const COMMANDS = {
  // ---- identity and settings ----
  get_identity: command(returns<IdentityInfo>()),
  create_identity: command(returns<IdentityInfo>(), { nickname: text }),
  import_keys: command(returns<IdentityInfo>(), { encoded: text, nickname: text }),
  // The key backup as one text.
  export_keys: command(returns<string>()),
  sign_out: command(returns<null>()),
  get_safety_number: command(returns<string>(), { peerPk: text }),
  get_settings: command(returns<SettingsRecord>()),
  save_settings: command(returns<null>(), { settings: record<SettingsRecord>() }),
  set_status: command(returns<null>(), { status: text, text: optText }),

  // ---- the window and updates ----
  open_chat_window: command(returns<null>(), { chatId: i64 }),
  set_tray_update_badge: command(returns<null>(), { version: text }),
  // The folder whose permissions were mended.
  fix_update_permissions: command(returns<string>()),

  // ---- contacts ----
  get_contacts: command(returns<DbContact[]>()),
  delete_contact: command(returns<null>(), { publicKey: text }),
  update_contact: command(returns<null>(), { publicKey: text, alias: optText, notes: optText, isFavorite: bool, isBlocked: bool }),
  set_contact_folder: command(returns<null>(), { publicKey: text, folder: optText }),
  get_contact_requests: command(returns<ContactRequest[]>()),
  send_contact_request: command(returns<null>(), { recipientPk: text, nickname: optText }),
  accept_contact_request: command(returns<null>(), { publicKey: text, nickname: text }),
  reject_contact_request: command(returns<null>(), { publicKey: text }),
  server_accept_contact: command(returns<null>(), { fromPk: text }),
  server_reject_contact: command(returns<null>(), { fromPk: text }),
  // Public keys hidden from presence.
  get_stealth_list: command(returns<string[]>()),
  add_stealth: command(returns<null>(), { pk: text }),
  remove_stealth: command(returns<null>(), { pk: text }),

  // ---- chats and messages ----
  get_chats: command(returns<DbChat[]>()),
  get_messages: command(returns<DbMessage[]>(), { chatId: i64, limit: i64, before: optI64, beforeId: optI64 }),
  mark_read: command(returns<null>(), { chatId: i64 }),
  delete_chat: command(returns<null>(), { chatId: i64 }),
  // Sends answer the stored message's id.
  send_message: command(returns<number>(), { recipientPk: text, text: text, replyTo: optI64 }),
  send_file: command(returns<number>(), { recipientPk: text, fileName: text, mimeType: text, dataBase64: text }),
  send_sticker: command(returns<number>(), { recipientPk: text, stickerId: text, stickerUrl: text }),
  send_typing: command(returns<null>(), { recipientPk: text, isTyping: bool }),
  send_nudge: command(returns<null>(), { recipientPk: text }),
  edit_message_cmd: command(returns<null>(), { msgId: i64, chatId: i64, newText: text }),
  delete_message_cmd: command(returns<null>(), { msgId: i64, chatId: i64 }),
  add_reaction_cmd: command(returns<null>(), { msgId: i64, chatId: i64, emoji: text }),
  remove_reaction_cmd: command(returns<null>(), { msgId: i64, chatId: i64, emoji: text }),
  get_reactions: command(returns<MessageReaction[]>(), { chatId: i64 }),
  decrypt_message_text: command(returns<string>(), { encryptedJson: text }),
  search_messages: command(returns<SearchResult[]>(), { query: text, limit: optI64 }),
  get_outbox: command(returns<OutboxItem[]>(), { status: text, limit: i64 }),
  cancel_outbox: command(returns<null>(), { msgId: i64 }),
  // The link's preview as the program read it; the card checks it before use.
  fetch_link_preview: command(returns<unknown>(), { url: text }),

  // ---- groups ----
  // The new group's id.
  create_group: command(returns<string>(), { name: text, memberPks: texts }),
  get_group_members: command(returns<GroupMember[]>(), { groupId: text }),
  send_group_message: command(returns<null>(), { groupId: text, text: text }),
  leave_group: command(returns<null>(), { groupId: text }),
  delete_group: command(returns<null>(), { groupId: text }),

  // ---- calls ----
  send_call_invite: command(returns<null>(), { toPk: text, callType: text, offer: json }),
  send_call_answer: command(returns<null>(), { toPk: text, answer: json }),
  send_call_ice: command(returns<null>(), { toPk: text, candidate: json }),
  send_call_hangup: command(returns<null>(), { toPk: text, reason: text }),

  // ---- the server link and account ----
  server_status: command(returns<ServerStatus>()),
  server_email_login: command(returns<LoginReply | null>(), { emailOrUsername: text, password: text }),
  server_email_register: command(returns<RegisterReply | null>(), { pk: text, email: text, username: text, password: text }),
  server_totp_verify: command(returns<LoginReply | null>(), { tempToken: text, code: text }),
  // The second factor and the sessions: the server's replies, read for a refusal first.
  server_totp_status: command(returns<unknown>()),
  server_totp_setup: command(returns<unknown>()),
  server_totp_enable: command(returns<unknown>(), { code: text }),
  server_totp_disable: command(returns<unknown>(), { code: text }),
  server_list_sessions: command(returns<unknown>()),
  server_revoke_session: command(returns<unknown>(), { sessionToken: text }),
  server_revoke_all_sessions: command(returns<unknown>()),
  server_update_profile: command(returns<null>(), { nickname: optText, avatarUrl: optText, statusText: optText, customId: optText }),
  get_support_history: command(returns<unknown>()),
  send_support_message: command(returns<null>(), { message: text }),

  // ---- chat features on the server: pins and polls ----
  server_pin_message: command(returns<null>(), { chatServerId: text, messageId: text }),
  server_unpin_message: command(returns<null>(), { chatServerId: text }),
  server_create_poll: command(returns<unknown>(), { chatServerId: text, question: text, options: texts, isMultiple: bool, isAnonymous: bool }),
  server_vote_poll: command(returns<unknown>(), { pollId: text, optionIndices: i64s }),

  // ---- the store and gifts ----
  server_get_store: command(returns<StoreData>()),
  server_get_my_stickers: command(returns<ServerStickerPack[]>()),
  server_buy: command(returns<unknown>(), { itemType: text, itemId: text }),
  server_send_gift: command(returns<null>(), { giftId: text, toPk: text, message: optText }),

  // ---- broadcast channels ----
  server_get_channels: command(returns<Channel[]>(), { subscribedOnly: bool, search: optText }),
  server_get_channel_posts: command(returns<ChannelPost[]>(), { channelId: text, offset: u32 }),
  server_subscribe_channel: command(returns<null>(), { channelId: text }),
  server_unsubscribe_channel: command(returns<null>(), { channelId: text }),
  server_create_channel: command(returns<Channel>(), { name: text, description: text, avatarUrl: text }),
  server_patch_channel: command(returns<Channel>(), { channelId: text, name: optText, description: optText }),
  server_delete_channel: command(returns<null>(), { channelId: text }),
  server_post_channel: command(returns<ChannelPost>(), { channelId: text, content: text, contentType: optText }),
  server_delete_channel_post: command(returns<null>(), { channelId: text, postId: text }),

  // ---- organisations: the server's objects, checked by the store ----
  server_get_orgs: command(returns<unknown>()),
  server_create_org: command(returns<unknown>(), { name: text, slug: optText, description: text, avatarUrl: text }),
  server_join_org: command(returns<unknown>(), { token: text }),
  server_create_org_invite: command(returns<unknown>(), { orgId: text, role: text, expiresIn: u32 }),
  server_list_org_members: command(returns<unknown>(), { orgId: text }),
  server_get_org_teams: command(returns<unknown>(), { orgId: text }),
  server_create_team: command(returns<unknown>(), { orgId: text, name: text, description: text, isPrivate: bool }),
  server_get_org_channels: command(returns<unknown>(), { orgId: text, teamId: text }),
  server_create_org_channel: command(returns<unknown>(), { orgId: text, teamId: text, name: text, channelType: text, isPrivate: bool }),
  server_get_org_messages: command(returns<unknown>(), { orgId: text, channelId: text, limit: u32, offset: u32 }),
  server_send_org_message: command(returns<unknown>(), { orgId: text, channelId: text, content: text, contentType: text, replyToId: optText }),
  server_edit_org_message: command(returns<unknown>(), { orgId: text, channelId: text, messageId: text, content: text }),
  server_delete_org_message: command(returns<unknown>(), { orgId: text, channelId: text, messageId: text }),
  server_react_org_message: command(returns<unknown>(), { orgId: text, channelId: text, messageId: text, emoji: text }),
  server_unreact_org_message: command(returns<unknown>(), { orgId: text, channelId: text, messageId: text, emoji: text }),
  server_get_pinned_org_message: command(returns<unknown>(), { orgId: text, channelId: text }),
  server_pin_org_message: command(returns<unknown>(), { orgId: text, channelId: text, messageId: text }),
  server_unpin_org_message: command(returns<unknown>(), { orgId: text, channelId: text }),
  server_get_org_thread: command(returns<unknown>(), { orgId: text, channelId: text, messageId: text, limit: u32, offset: u32 }),
  server_send_thread_message: command(returns<unknown>(), { orgId: text, channelId: text, threadId: text, content: text }),
  server_send_org_typing: command(returns<unknown>(), { orgId: text, channelId: text, isTyping: bool, nickname: text }),

  // ---- organisation meetings ----
  server_get_active_meeting: command(returns<unknown>(), { orgId: text, channelId: text }),
  server_start_meeting: command(returns<unknown>(), { orgId: text, channelId: text }),
  server_join_meeting: command(returns<unknown>(), { orgId: text, meetingId: text }),
  server_leave_meeting: command(returns<unknown>(), { orgId: text, meetingId: text }),
  server_end_meeting: command(returns<unknown>(), { orgId: text, meetingId: text }),
  // `signalType` is one of "offer", "answer", "ice".
  server_send_meeting_signal: command(returns<unknown>(), { orgId: text, meetingId: text, signalType: text, toPk: text, data: json }),
  server_send_meeting_broadcast: command(returns<unknown>(), { orgId: text, meetingId: text, msgType: text, payload: json }),

  // ---- organisation tasks, files and calendar ----
  server_list_org_tasks: command(returns<unknown>(), { orgId: text, channelId: text }),
  server_create_org_task: command(returns<unknown>(), { orgId: text, channelId: text, payload: json }),
  server_update_org_task: command(returns<unknown>(), { orgId: text, channelId: text, taskId: text, payload: json }),
  server_delete_org_task: command(returns<unknown>(), { orgId: text, channelId: text, taskId: text }),
  server_list_channel_files: command(returns<unknown>(), { orgId: text, channelId: text, limit: u32, offset: u32 }),
  // The bytes go as the typed array they are: the transport writes them as a list of numbers.
  server_upload_org_file: command(returns<unknown>(), { orgId: text, channelId: text, fileName: text, mimeType: text, data: bytes }),
  server_delete_org_file: command(returns<unknown>(), { orgId: text, channelId: text, fileId: text }),
  server_list_org_calendar: command(returns<unknown>(), { orgId: text, from: optText, to: optText }),
  server_create_org_calendar_event: command(returns<unknown>(), { orgId: text, payload: json }),
  server_delete_org_calendar_event: command(returns<unknown>(), { orgId: text, eventId: text }),
  server_rsvp_org_calendar_event: command(returns<unknown>(), { orgId: text, eventId: text, status: text }),
} as const;

type Catalogue = typeof COMMANDS;
export type CommandName = keyof Catalogue;
export type ArgsOf<N extends CommandName> = ArgsFrom<Catalogue[N]["args"]>;
export type ResultOf<N extends CommandName> = Catalogue[N] extends CommandSpec<ArgSpecs, infer R> ? R : never;

// The argument object may be left out exactly when the command takes none.
export type ArgList<N extends CommandName> = keyof ArgsOf<N> extends never ? [args?: ArgsOf<N>] : [args: ArgsOf<N>];

export type CallCommand = <N extends CommandName>(name: N, ...args: ArgList<N>) => Promise<ResultOf<N>>;

// Runs one command; rejects with the program's error text as it stands.
export const call: CallCommand = (name, ...args) => invoke(name, (args[0] ?? {}) as Record<string, unknown>);
