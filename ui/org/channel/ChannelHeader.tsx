// The channel's header: icon, name and description, the priority, search and mute flags,
// the tabs and the meeting button.
import type { OrgChannel, ServerObject } from "../../store/records";
import { channelIcon } from "../nav/channelCache";

export type ChannelTab = "messages" | "tasks" | "files";

const TABS: readonly [ChannelTab, string][] = [["messages", "Чат"], ["tasks", "Задачи"], ["files", "Файлы"]];

export function participantCount(meeting: ServerObject): number {
  const p = meeting.participants;
  if (Array.isArray(p)) return p.length;
  const n = Number(p);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

interface ChannelHeaderProps {
  channel: OrgChannel;
  tab: ChannelTab;
  onTab: (tab: ChannelTab) => void;
  priority: boolean;
  onPriority: () => void;
  muted: boolean;
  onMute: () => void;
  searchOpen: boolean;
  onSearch: () => void;
  meeting: ServerObject | null;
  inMeeting: boolean;
  onMeeting: () => void;
}

export function ChannelHeader(p: ChannelHeaderProps) {
  const description = text(p.channel.description);
  let meetingButton;
  if (p.meeting && p.inMeeting) {
    meetingButton = (
      <button type="button" className="oc-meet oc-meet-live" title="Открыть встречу" onClick={p.onMeeting}>📹 В эфире</button>
    );
  } else if (p.meeting) {
    meetingButton = (
      <button type="button" className="oc-meet" title="Присоединиться к встрече" onClick={p.onMeeting}>
        {`📹 Войти (${participantCount(p.meeting)})`}
      </button>
    );
  } else {
    meetingButton = (
      <button type="button" className="oc-meet" title="Начать встречу" aria-label="Начать встречу" onClick={p.onMeeting}>📹</button>
    );
  }
  return (
    <header className="oc-header" data-testid="org-channel-header">
      <div className="oc-title">
        <span className="oc-channel-icon" aria-hidden="true">{channelIcon(p.channel)}</span>
        <div className="oc-title-text">
          <div className="oc-channel-name">{text(p.channel.name)}</div>
          {description !== "" ? <div className="oc-channel-description">{description}</div> : null}
        </div>
      </div>
      <button type="button" className={p.priority ? "oc-flag oc-flag-on" : "oc-flag"} aria-pressed={p.priority}
        title={p.priority ? "Приоритетный канал — уведомления всегда (нажми для отключения)" : "Сделать приоритетным"}
        onClick={p.onPriority}>🔴</button>
      <button type="button" className={p.searchOpen ? "oc-flag oc-flag-on" : "oc-flag"} aria-pressed={p.searchOpen}
        title="Поиск в канале" onClick={p.onSearch}>🔍</button>
      <button type="button" className={p.muted ? "oc-flag oc-flag-on" : "oc-flag"} aria-pressed={p.muted}
        title={p.muted ? "Канал заглушён — нажми для включения" : "Заглушить канал"} onClick={p.onMute}>
        {p.muted ? "🔕" : "🔔"}
      </button>
      <div className="oc-tabs" role="tablist" aria-label="Разделы канала">
        {TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={p.tab === id}
            className={p.tab === id ? "oc-tab oc-tab-active" : "oc-tab"} onClick={() => p.onTab(id)}>{label}</button>
        ))}
      </div>
      {meetingButton}
    </header>
  );
}
