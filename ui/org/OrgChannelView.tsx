// The content area of the organisation section while a channel is chosen: the header with
// its flags, tabs and meeting button, then the channel's chat (pinned bar, messages,
// composer), its task board or its shared files.
import { Component, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText } from "../api/core";
import { partLog } from "../common/log";
import { selectOrgMessages, useUiStore } from "../store";
import type { OrgMessage as OrgMessageRecord } from "../store/records";
import { confirmText } from "../common/safety";
import { lazyNamed } from "../common/lazyNamed";
import { pollText, readReactions } from "./channel/cards";
import { matchesSearch, type PollDraft } from "./channel/commands";
import { ChannelComposer } from "./channel/ChannelComposer";
import { ChannelHeader, type ChannelTab } from "./channel/ChannelHeader";
import { MessageList } from "./channel/MessageList";
import type { MessageActions } from "./channel/OrgMessage";
import { OrgPollDialog } from "./channel/OrgPollDialog";
import { PinnedMessageBar, pinnedContent } from "./channel/PinnedMessageBar";
import { ThreadPanel } from "./channel/ThreadPanel";
import { OrgMemberCard } from "./people/OrgMemberCard";
import "../styles/org-channel.css";

// The board, the files and the meeting room are large and not always wanted: each comes
// with its first showing.
const TaskBoard = lazyNamed(() => import("./tasks/TaskBoard"), "TaskBoard");
const OrgFilesPanel = lazyNamed(() => import("./files/OrgFilesPanel"), "OrgFilesPanel");
const MeetingRoom = lazyNamed(() => import("./meeting/MeetingRoom"), "MeetingRoom");

const MUTED_KEY = "channel_muted_";
const PRIORITY_KEY = "channel_priority_";
const SEARCH_FOCUS_MS = 50;
const log = partLog("channel");

function readFlag(key: string): boolean {
  try {
    return localStorage.getItem(key) === "1";
  } catch {
    return false;
  }
}

function writeFlag(key: string, on: boolean): void {
  try {
    if (on) localStorage.setItem(key, "1");
    else localStorage.removeItem(key);
  } catch (e) {
    log.warn("flag not stored", e);
  }
}

// Messages as the view can draw them: records with an id, each id once, oldest first.
function ordered(list: readonly OrgMessageRecord[]): OrgMessageRecord[] {
  const seen = new Set<string>();
  const out: OrgMessageRecord[] = [];
  for (let i = list.length - 1; i >= 0; i--) {
    const m = list[i];
    if (typeof m !== "object" || m === null) continue;
    if (typeof m.id !== "string" && typeof m.id !== "number") continue;
    const id = String(m.id);
    if (seen.has(id)) continue;
    seen.add(id);
    out.push(m);
  }
  return out;
}

export function OrgChannelView() {
  const org = useUiStore((s) => s.activeOrg);
  const channel = useUiStore((s) => s.activeOrgChannel);
  if (!org || !channel) return <OrgWelcome />;
  return <ChannelScreen key={channel.id} />;
}

function OrgWelcome() {
  return (
    <div className="oc-welcome" data-testid="org-channel-welcome">
      <div className="oc-welcome-star" aria-hidden="true">★</div>
      <div className="oc-welcome-title">ТАРНИК</div>
      <div className="oc-welcome-tagline">КОРПОРАТИВНАЯ ПЛАТФОРМА</div>
      <div className="oc-welcome-hint">Выберите канал в панели слева, чтобы начать переписку.</div>
    </div>
  );
}

// One channel's screen; a new channel mounts a new one, which resets the flags read from
// local storage, the search and the tab.
function ChannelScreen() {
  const org = useUiStore((s) => s.activeOrg)!;
  const channel = useUiStore((s) => s.activeOrgChannel)!;
  const messages = useUiStore(selectOrgMessages);
  const pinned = useUiStore((s) => s.pinnedOrgMessage);
  const identity = useUiStore((s) => s.identity);
  const members = useUiStore((s) => s.orgMembers);
  const meeting = useUiStore((s) => s.activeMeeting);
  const inMeeting = useUiStore((s) => s.inMeeting);
  const thread = useUiStore((s) => s.activeThread);

  const [tab, setTab] = useState<ChannelTab>(channel.type === "tasks" ? "tasks" : "messages");
  const [muted, setMuted] = useState(() => readFlag(MUTED_KEY + channel.id));
  const [priority, setPriority] = useState(() => readFlag(PRIORITY_KEY + channel.id));
  const [searchOpen, setSearchOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [cardPk, setCardPk] = useState<string | null>(null);
  const [poll, setPoll] = useState<PollDraft | null>(null);
  // A start or join on its way: a second click (or "/meet") waits for it instead of
  // starting a second meeting.
  const meetingBusy = useRef(false);
  const searchInput = useRef<HTMLInputElement>(null);

  const myPk = identity?.public_key ?? "";
  const where = useRef({ orgId: org.id, channelId: channel.id });
  where.current = { orgId: org.id, channelId: channel.id };

  useEffect(() => {
    if (!searchOpen) return;
    const t = window.setTimeout(() => searchInput.current?.focus(), SEARCH_FOCUS_MS);
    return () => window.clearTimeout(t);
  }, [searchOpen]);

  const closeSearch = () => {
    setSearchOpen(false);
    setSearch("");
  };

  const actions = useMemo<MessageActions>(() => {
    const st = () => useUiStore.getState();
    const ids = () => where.current;
    return {
      toggleReaction(m, emoji) {
        const { orgId, channelId } = ids();
        const mine = readReactions(m.reactions).some((r) => r.emoji === emoji && r.mine);
        const call = mine ? st().unreactOrgMessage : st().reactOrgMessage;
        call(orgId, channelId, String(m.id), emoji).catch(log.failed("reaction"));
      },
      reply: (m) => st().setReplyTo(m),
      thread: (m) => st().setActiveThread(m),
      pin(m) {
        const { orgId, channelId } = ids();
        st().pinOrgMessage(orgId, channelId, String(m.id)).catch(log.failed("pinOrgMessage"));
      },
      async edit(m, content) {
        const { orgId, channelId } = ids();
        await st().editOrgMessage(orgId, channelId, String(m.id), content).catch(log.failed("editOrgMessage"));
      },
      remove(m) {
        if (!confirmText("Удалить сообщение?")) return;
        const { orgId, channelId } = ids();
        st().deleteOrgMessage(orgId, channelId, String(m.id)).catch(log.failed("deleteOrgMessage"));
      },
      openMember: (pk) => setCardPk(pk),
    };
  }, []);

  // The room is shown while the user is in the channel's meeting, and only then: joining a
  // running meeting, or starting one when none runs.
  const openMeeting = useCallback(async () => {
    const { orgId, channelId } = where.current;
    const s = useUiStore.getState();
    if (meetingBusy.current || (s.activeMeeting && s.inMeeting)) return;
    meetingBusy.current = true;
    try {
      if (s.activeMeeting) await s.joinMeeting(orgId, s.activeMeeting.id);
      else await s.startMeeting(orgId, channelId);
    } catch (e) {
      console.warn("meeting failed:", e);
    } finally {
      meetingBusy.current = false;
    }
  }, []);

  const sendPoll = (question: string, options: string[]) => {
    setPoll(null);
    const { orgId, channelId } = where.current;
    useUiStore.getState().sendOrgMessage(orgId, channelId, pollText(question, options))
      .catch(log.failed("poll not sent"));
  };

  const all = useMemo(() => ordered(messages), [messages]);
  const searching = searchOpen && search !== "";
  const shown = useMemo(
    () => (searching ? all.filter((m) => matchesSearch(typeof m.content === "string" ? m.content : "", m.is_deleted === true, search)) : all),
    [all, searching, search],
  );
  const pinnedText = pinnedContent(pinned);
  // The thread's first message as the channel shows it now (edits, reactions), else as opened.
  const threadRoot = thread && thread.channel_id === channel.id
    ? all.find((m) => m.id === thread.id) ?? thread
    : null;
  const myRole = (() => {
    const me = members.find((m) => m.user_pk === myPk);
    return typeof me?.role === "string" ? me.role : "member";
  })();

  return (
    <div className="oc-view" data-testid="org-channel-view" data-channel-id={channel.id}>
      <ChannelHeader channel={channel} tab={tab} onTab={setTab}
        priority={priority}
        onPriority={() => {
          writeFlag(PRIORITY_KEY + channel.id, !priority);
          setPriority(!priority);
        }}
        muted={muted}
        onMute={() => {
          writeFlag(MUTED_KEY + channel.id, !muted);
          setMuted(!muted);
        }}
        searchOpen={searchOpen}
        onSearch={() => (searchOpen ? closeSearch() : setSearchOpen(true))}
        meeting={meeting} inMeeting={inMeeting}
        onMeeting={() => void openMeeting()} />
      {searchOpen ? (
        <div className="oc-search" data-testid="org-search">
          <span aria-hidden="true">🔍</span>
          <input ref={searchInput} className="oc-search-input" placeholder="Поиск по сообщениям..." value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                closeSearch();
              }
            }} />
          {search !== "" ? <span className="oc-search-count">{`${shown.length} совп.`}</span> : null}
          <button type="button" className="oc-icon-btn" aria-label="Закрыть поиск" onClick={closeSearch}>✕</button>
        </div>
      ) : null}
      {tab === "tasks" ? (
        <div className="oc-tab-body">
          <Suspense fallback={<div className="content-loading" />}>
            <TaskBoard orgId={org.id} channelId={channel.id} />
          </Suspense>
        </div>
      ) : tab === "files" ? (
        <div className="oc-tab-body">
          <Suspense fallback={<div className="content-loading" />}>
            <OrgFilesPanel orgId={org.id} channelId={channel.id} myPk={myPk} myRole={myRole} inline />
          </Suspense>
        </div>
      ) : (
        <div className="oc-chat">
          <div className="oc-chat-main">
            {pinnedText !== null ? (
              <PinnedMessageBar content={pinnedText} onUnpin={() => {
                const { orgId, channelId } = where.current;
                useUiStore.getState().unpinOrgMessage(orgId, channelId).catch(log.failed("unpin"));
              }} />
            ) : null}
            <ShowFailure what="Не удалось показать сообщения">
              <MessageList messages={shown} storeCount={messages.length}
                resetKey={searching ? `${channel.id}\u0000${search}` : channel.id}
                myPk={myPk} actions={actions}
                emptyText={searching ? "Ничего не найдено." : "Нет сообщений. Начните переписку!"} />
            </ShowFailure>
            <ChannelComposer org={org} channel={channel}
              onMeet={() => void openMeeting()}
              onTasks={() => setTab("tasks")}
              onPoll={setPoll} />
          </div>
          {threadRoot ? (
            <ShowFailure what="Не удалось показать тред">
              <ThreadPanel orgId={org.id} channelId={channel.id} root={threadRoot} myPk={myPk} actions={actions} />
            </ShowFailure>
          ) : null}
        </div>
      )}
      {poll ? <OrgPollDialog initial={poll} busy={false} onCancel={() => setPoll(null)} onSubmit={sendPoll} /> : null}
      {cardPk !== null ? (
        <OrgMemberCard senderPk={cardPk} myPk={myPk} member={members.find((m) => m.user_pk === cardPk) ?? null}
          onClose={() => setCardPk(null)} />
      ) : null}
      {inMeeting && meeting ? (
        <Suspense fallback={null}>
          {/* Leaving or ending clears `inMeeting` in the store, which takes the room away. */}
          <MeetingRoom key={meeting.id} meeting={meeting} onLeave={() => undefined} />
        </Suspense>
      ) : null}
    </div>
  );
}

// A part of the view that fails to draw (a record of a shape nobody expected) shows what
// went wrong in its place; the header and the composer stay usable.
class ShowFailure extends Component<{ what: string; children: ReactNode }, { error: string | null }> {
  override state = { error: null as string | null };

  static getDerivedStateFromError(e: unknown) {
    return { error: errorText(e) };
  }

  override componentDidCatch(e: unknown) {
    console.warn(`${this.props.what}:`, e);
  }

  override render() {
    if (this.state.error === null) return this.props.children;
    return (
      <div className="oc-list">
        <div className="error-box" role="alert">{`${this.props.what}: ${this.state.error}`}</div>
      </div>
    );
  }
}
