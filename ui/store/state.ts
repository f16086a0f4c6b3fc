// The shape of the page's one store: each domain's keys and actions. Every window builds its
// own instance; nothing is persisted. A domain writes only its own keys (store/slice.ts holds
// it to that); what spans domains goes through the domains' own actions (store/conversation.ts).
import type {
  CalendarEvent, Channel, ChannelPost, ContactRequest, DbChat, DbContact, DbMessage,
  GroupMember, Identity, MessageReaction, MyStatus, OrgChannel, OrgMessage, OrgTypingEntry,
  Page, SearchResult, ServerObject, ServerStickerPack, StoreData, Toast,
} from "./records";

// ---- session: the own identity, the page shown, the own status, toasts, the server link ----

export interface SessionState {
  identity: Identity | null;
  page: Page;
  sidebarSearch: string;
  myStatus: MyStatus;
  myAvatar: string | null;
  toasts: Toast[];
  serverConnected: boolean;
}

export interface SessionActions {
  setIdentity(identity: Identity | null): void;
  loadIdentity(): Promise<void>;
  setPage(page: Page): void;
  setSidebarSearch(text: string): void;
  setMyAvatar(dataUrl: string | null): void;
  // Picks a status and stores it (and its text) with the program and the server.
  setMyStatus(status: MyStatus, text?: string): void;
  // Shows a status that is stored already (read back, or stored by another window).
  showMyStatus(status: MyStatus): void;
  addToast(toast: Omit<Toast, "id">): void;
  removeToast(id: number): void;
  setServerConnected(flag: boolean): void;
}

// ---- contacts and contact requests ----------------------------------------------------------

export interface ContactsState {
  contacts: DbContact[];
  lanPeers: unknown[];
  p2pPeers: unknown[];
  contactRequests: ContactRequest[];
}

export interface ContactsActions {
  loadContacts(): Promise<void>;
  addContact(publicKey: string, nickname: string): Promise<void>;
  deleteContact(publicKey: string): Promise<void>;
  updateContactStatus(pk: string, status: string, statusText?: string | null, avatar?: string | null): void;
  loadContactRequests(): Promise<void>;
}

// ---- messaging: chats, tabs, the messages of the open chat, groups, local search ------------

export interface MessagingState {
  chats: DbChat[];
  activeChat: DbChat | null;
  openTabs: DbChat[];
  activeTabId: number | null;
  pinnedTabIds: Set<number>;
  recentlyClosedTabs: DbChat[];
  messages: DbMessage[];
  decryptedMessages: Record<number, string>;
  reactions: Record<number, MessageReaction[]>;
  typingUsers: Record<string, boolean>;
  searchResults: SearchResult[];
  searchQuery: string;
}

export interface MessagingActions {
  loadChats(): Promise<void>;
  // Opening a chat (or none) closes the other conversations; see conversation.ts.
  setActiveChat(chat: DbChat | null): void;
  openTab(chat: DbChat): void;
  closeTab(id: number): void;
  switchTab(id: number): void;
  reorderTabs(from: number, to: number): void;
  togglePinTab(id: number): void;
  reopenLastClosedTab(): void;
  // The open chat goes (its tab stays open): another conversation is opening.
  closeChat(): void;
  loadMessages(chatId: number): Promise<void>;
  // `beforeId`, the id of the oldest row loaded, makes the cursor exact within one second.
  loadMoreMessages(chatId: number, before: number, beforeId?: number): Promise<number>;
  // A message came into a chat: the open chat reads its latest page, every other chat only
  // its place in the list. True when the message is in the chat shown.
  onNewMessage(chatId: number, senderPk: string): Promise<boolean>;
  sendMessage(recipientPk: string, text: string, replyTo?: number | null, expireAfter?: number | null,
    scheduledAt?: number | null): Promise<void>;
  showSent(recipientPk: string): Promise<void>;
  addReaction(msgId: number, chatId: number, emoji: string): Promise<void>;
  removeReaction(msgId: number, chatId: number, emoji: string): Promise<void>;
  editMessage(msgId: number, chatId: number, newText: string): Promise<void>;
  deleteMessage(msgId: number, chatId: number): Promise<void>;
  updateReaction(messageId: number, senderKey: string, emoji: string, action: string): void;
  applyMessageEdit(messageId: number, newText: string): void;
  applyMessageDelete(messageId: number): void;
  // The peer has read the open chat: the user's own rows to that peer show as read.
  applyReadReceipt(peerPk: string): void;
  setTyping(senderKey: string, isTyping: boolean): void;
  sendTyping(recipientPk: string, isTyping: boolean): Promise<void>;
  createGroup(name: string, memberPks: string[]): Promise<unknown>;
  sendGroupMessage(groupId: string, text: string): Promise<void>;
  getGroupMembers(groupId: string): Promise<GroupMember[]>;
  leaveGroup(groupId: string): Promise<void>;
  deleteGroup(groupId: string): Promise<void>;
  deleteChat(chatId: number): Promise<void>;
  pinMessage(chatServerId: string, messageId: number | string): Promise<void>;
  unpinMessage(chatServerId: string): Promise<void>;
  searchMessages(query: string): Promise<void>;
  clearSearch(): void;
  sendSticker(recipientPk: string, stickerId: string, stickerUrl: string): Promise<void>;
}

// ---- the store: sticker packs, gifts, the own stickers ----------------------------------------

export interface ShopState {
  myStickers: ServerStickerPack[];
}

export interface BuyOptions {
  toPk?: string | null;
  message?: string | null;
  isAnonymous?: boolean;
}

export interface ShopActions {
  loadMyStickers(): Promise<void>;
  getStore(): Promise<StoreData>;
  buyItem(itemType: string, itemId: string, options?: BuyOptions): Promise<unknown>;
  sendGift(giftId: string, toPk: string, message: string, isAnonymous?: boolean): Promise<unknown>;
}

// ---- broadcast channels ----------------------------------------------------------------------

export interface ChannelsState {
  channels: Channel[];
  activeChannel: Channel | null;
  channelPosts: ChannelPost[];
}

export interface ChannelPatch {
  name?: string;
  username?: string | null;
  description?: string;
  signatures_enabled?: boolean;
  reactions_enabled?: boolean;
  comments_enabled?: boolean;
  forwarding_enabled?: boolean;
}

// Workspace commands (channels, organisations, meetings) fail on a server refusal; an answer
// that is no record (null, or some other shape) is not one either: the actions that hand back
// a record answer null then and change nothing.
export interface ChannelsActions {
  loadChannels(subscribedOnly?: boolean, search?: string): Promise<void>;
  // Opening a channel (or none) closes the other conversations; see conversation.ts.
  setActiveChannel(channel: Channel | null): void;
  // The open channel goes: another conversation is opening.
  closeChannel(): void;
  loadChannelPosts(channelId: string, offset?: number): Promise<void>;
  subscribeChannel(channelId: string): Promise<void>;
  unsubscribeChannel(channelId: string): Promise<void>;
  createChannel(name: string, description: string, avatarUrl?: string, username?: string): Promise<Channel | null>;
  postToChannel(channelId: string, content: string, contentType?: string): Promise<ChannelPost | null>;
  deleteChannelPost(channelId: string, postId: string): Promise<void>;
  deleteChannel(channelId: string): Promise<void>;
  patchChannel(channelId: string, fields: ChannelPatch): Promise<Channel | null>;
}

// ---- organisations: teams, members, channels with their messages, tasks, files, calendar ----

export interface OrgLoadErrors {
  orgs: string | null;
  teams: string | null;
  members: string | null;
}

export interface OrganisationsState {
  orgs: ServerObject[];
  activeOrg: ServerObject | null;
  orgMembers: ServerObject[];
  orgTeams: ServerObject[];
  activeTeam: ServerObject | null;
  activeOrgChannel: OrgChannel | null;
  // Every message the page holds of the open channel and its thread, once, by id; the two
  // lists name them in order (the channel's newest first, the thread's replies as listed).
  // Views read them through selectOrgMessages and selectThreadMessages.
  orgMessageById: Record<string, OrgMessage>;
  orgChannelMessageIds: string[];
  orgThreadReplyIds: string[];
  replyTo: OrgMessage | null;
  pinnedOrgMessage: unknown;
  activeThread: OrgMessage | null;
  orgTypingUsers: Record<string, OrgTypingEntry>;
  orgTasks: ServerObject[];
  orgActivity: ServerObject[];
  orgFiles: ServerObject[];
  calendarEvents: CalendarEvent[];
  // Why the last load of a list failed (a refusal, or an answer that is not a list), null
  // after a good one; the list keeps what it showed.
  orgLoadErrors: OrgLoadErrors;
}

export interface OrganisationsActions {
  loadOrgs(): Promise<void>;
  createOrg(name: string, description: string, slug?: string | null, avatarUrl?: string): Promise<ServerObject | null>;
  joinOrg(token: string): Promise<ServerObject | null>;
  setActiveOrg(org: ServerObject | null): void;
  loadOrgMembers(orgId: string): Promise<void>;
  loadOrgTeams(orgId: string): Promise<void>;
  createTeam(orgId: string, name: string, description: string, isPrivate?: boolean): Promise<ServerObject | null>;
  setActiveTeam(team: ServerObject | null): void;
  loadOrgChannels(orgId: string, teamId: string): Promise<OrgChannel[]>;
  createOrgChannel(orgId: string, teamId: string, name: string, channelType: string,
    isPrivate?: boolean): Promise<OrgChannel | null>;
  createOrgInvite(orgId: string, role: string, expiresIn: number): Promise<unknown>;

  setActiveOrgChannel(channel: OrgChannel | null): void;
  loadOrgMessages(orgId: string, channelId: string): Promise<void>;
  // The message the server made, or null when it answered with something else.
  sendOrgMessage(orgId: string, channelId: string, content: string, replyToId?: string | null): Promise<OrgMessage | null>;
  // A reply in the active thread, added to its replies; null as for sendOrgMessage.
  sendThreadMessage(orgId: string, channelId: string, threadId: string, content: string): Promise<OrgMessage | null>;
  editOrgMessage(orgId: string, channelId: string, messageId: string, content: string): Promise<void>;
  deleteOrgMessage(orgId: string, channelId: string, messageId: string): Promise<void>;
  setReplyTo(message: OrgMessage | null): void;
  reactOrgMessage(orgId: string, channelId: string, messageId: string, emoji: string): Promise<void>;
  unreactOrgMessage(orgId: string, channelId: string, messageId: string, emoji: string): Promise<void>;
  loadPinnedOrgMessage(orgId: string, channelId: string): Promise<void>;
  pinOrgMessage(orgId: string, channelId: string, messageId: string): Promise<void>;
  unpinOrgMessage(orgId: string, channelId: string): Promise<void>;
  setActiveThread(message: OrgMessage | null): void;
  loadThreadMessages(orgId: string, channelId: string, messageId: string): Promise<void>;
  sendOrgTyping(orgId: string, channelId: string, isTyping: boolean): Promise<void>;

  loadOrgTasks(orgId: string, channelId: string): Promise<void>;
  createOrgTask(orgId: string, channelId: string, payload: unknown): Promise<void>;
  updateOrgTask(orgId: string, channelId: string, taskId: string, payload: unknown): Promise<void>;
  deleteOrgTask(orgId: string, channelId: string, taskId: string): Promise<void>;
  loadChannelFiles(orgId: string, channelId: string, limit?: number, offset?: number): Promise<void>;
  uploadOrgFile(orgId: string, channelId: string, fileName: string, mimeType: string,
    bytes: Uint8Array): Promise<ServerObject | null>;
  deleteOrgFile(orgId: string, channelId: string, fileId: string): Promise<void>;

  loadOrgCalendar(orgId: string, from?: string | null, to?: string | null): Promise<void>;
  createOrgCalendarEvent(orgId: string, payload: unknown): Promise<CalendarEvent | null>;
  deleteOrgCalendarEvent(orgId: string, eventId: string): Promise<void>;
  rsvpOrgCalendarEvent(orgId: string, eventId: string, status: string): Promise<void>;

  onWsOrgMessage(message: OrgMessage): void;
  onWsOrgMessageUpdated(message: OrgMessage): void;
  onWsOrgMessageDeleted(payload: { id: string; channel_id: string }): void;
  onWsOrgTyping(payload: { sender_pk: string; channel_id: string; nickname: string; is_typing: boolean }): void;
  onWsOrgReaction(payload: { message_id: string; reactions: unknown }): void;
  onWsOrgPinUpdate(payload: { channel_id: string; pinned: unknown }): void;
  onWsTaskUpdate(type: string, payload: unknown): void;
  onWsOrgFileUploaded(file: ServerObject & { channel_id?: string }): void;
  onWsOrgFileDeleted(payload: { file_id: string; channel_id: string }): void;
  onWsCalendarCreated(event: CalendarEvent): void;
  onWsCalendarUpdated(event: CalendarEvent): void;
  onWsCalendarDeleted(payload: { event_id: string }): void;
  onWsCalendarRSVP(payload: { event_id: string; user_pk: string; status: string }): void;
}

// ---- meetings of organisation channels ---------------------------------------------------------

export interface MeetingsState {
  activeMeeting: ServerObject | null;
  inMeeting: boolean;
}

export interface MeetingsActions {
  // The meeting shown follows the organisation channel shown: none until the channel's own
  // running meeting (if any) is read.
  showMeetingOf(channel: OrgChannel | null): void;
  loadActiveMeeting(orgId: string, channelId: string): Promise<void>;
  startMeeting(orgId: string, channelId: string): Promise<void>;
  joinMeeting(orgId: string, meetingId: string): Promise<void>;
  leaveMeeting(orgId: string, meetingId: string): Promise<void>;
  endMeeting(orgId: string, meetingId: string): Promise<void>;
  sendMeetingSignal(orgId: string, meetingId: string, signalType: string, toPk: string, data: unknown): Promise<void>;
  sendMeetingBroadcast(orgId: string, meetingId: string, msgType: string, payload: unknown): Promise<void>;
  onWsMeetingUpdate(type: string, payload: unknown): void;
}

export type UiState =
  SessionState & SessionActions &
  ContactsState & ContactsActions &
  MessagingState & MessagingActions &
  ShopState & ShopActions &
  ChannelsState & ChannelsActions &
  OrganisationsState & OrganisationsActions &
  MeetingsState & MeetingsActions;
