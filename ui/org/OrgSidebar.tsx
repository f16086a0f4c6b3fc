// The organisation column: the organisation, its sub-views (activity, people, calendar) and
// its teams with their channels. A team's channels are asked for when it is first opened and
// remembered while the column stays open.
import "../styles/org-nav.css";
import { useRef, useState } from "react";
import { countBadge } from "../common/badge";
import { useUiStore } from "../store";
import type { OrgChannel, ServerObject } from "../store/records";
import {
  channelIcon, EMPTY_CACHE, needsLoad, shownChannels, teamOf, unreadActivity, withList,
  withNewChannel, withNewTeam, type ChannelCache,
} from "./nav/channelCache";
import { NewOrgChannelDialog } from "./nav/NewOrgChannelDialog";
import { NewTeamDialog } from "./nav/NewTeamDialog";
import { myRole, textField } from "./people/roles";

export interface OrgSidebarProps {
  onShowActivity: () => void;
  onShowPeople: () => void;
  onShowCalendar: () => void;
  onChannelSelect: () => void;
  showingActivity: boolean;
  showingPeople: boolean;
  showingCalendar: boolean;
}

export function OrgSidebar(props: OrgSidebarProps) {
  const org = useUiStore((s) => s.activeOrg);
  if (!org) {
    return (
      <div className="org-sidebar" data-testid="org-sidebar">
        <p className="org-sidebar-empty">Выберите организацию</p>
      </div>
    );
  }
  // Another organisation starts with nothing remembered.
  return <OrgColumn key={org.id} org={org} {...props} />;
}

function Entry({ icon, label, active, badge, onClick }: {
  icon: string; label: string; active: boolean; badge?: string; onClick: () => void;
}) {
  return (
    <button type="button" className={active ? "org-entry active" : "org-entry"}
      aria-current={active ? "true" : undefined} onClick={onClick}>
      <span aria-hidden="true">{icon}</span>
      <span className="org-entry-label">{label}</span>
      {badge ? <span className="org-count" data-testid="activity-count">{badge}</span> : null}
    </button>
  );
}

// A copy of the set with the id in it or out of it.
function withEntry(set: ReadonlySet<string>, id: string, on: boolean): ReadonlySet<string> {
  const next = new Set(set);
  if (on) next.add(id);
  else next.delete(id);
  return next;
}

function OrgColumn({ org, ...p }: OrgSidebarProps & { org: ServerObject }) {
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const [cache, setCache] = useState<ChannelCache>(EMPTY_CACHE);
  const [channelDialog, setChannelDialog] = useState<string | null>(null);
  const [teamDialog, setTeamDialog] = useState(false);
  const [failedTeams, setFailedTeams] = useState<ReadonlySet<string>>(() => new Set());
  const loading = useRef(new Set<string>());
  const cacheRef = useRef(cache);
  cacheRef.current = cache;

  const teams = useUiStore((s) => s.orgTeams);
  const activity = useUiStore((s) => s.orgActivity);
  const activeChannelId = useUiStore((s) => s.activeOrgChannel?.id ?? null);
  const teamsError = useUiStore((s) => s.orgLoadErrors.teams);
  const loadOrgTeams = useUiStore((s) => s.loadOrgTeams);
  const loadOrgChannels = useUiStore((s) => s.loadOrgChannels);
  const setActiveTeam = useUiStore((s) => s.setActiveTeam);
  const setActiveOrgChannel = useUiStore((s) => s.setActiveOrgChannel);

  const setOpen = (teamId: string, open: boolean) => setExpanded((old) => withEntry(old, teamId, open));
  const markFailed = (teamId: string, failed: boolean) => setFailedTeams((old) => withEntry(old, teamId, failed));

  const toggleTeam = async (team: ServerObject) => {
    if (expanded.has(team.id)) {
      setOpen(team.id, false);
      return;
    }
    setOpen(team.id, true);
    if (!needsLoad(cacheRef.current, team.id) || loading.current.has(team.id)) return;
    loading.current.add(team.id);
    try {
      const list = await loadOrgChannels(org.id, team.id);
      setCache((c) => (needsLoad(c, team.id) ? withList(c, team.id, list) : c));
      markFailed(team.id, false);
    } catch (e) {
      // Nothing is remembered: opening the team again asks again.
      console.warn("[orgs] channels of a team not loaded:", e);
      markFailed(team.id, true);
    } finally {
      loading.current.delete(team.id);
    }
  };

  const selectChannel = (channel: OrgChannel) => {
    setActiveTeam(teamOf(useUiStore.getState().orgTeams, channel));
    setActiveOrgChannel(channel.org_id ? channel : { ...channel, org_id: org.id });
    p.onChannelSelect();
  };

  const badge = countBadge(unreadActivity(activity));

  return (
    <div className="org-sidebar" data-testid="org-sidebar">
      <header className="org-sidebar-head">
        <div className="org-sidebar-name" data-testid="org-name" title={textField(org, "name")}>
          {textField(org, "name")}
        </div>
        <div className="org-sidebar-role" data-testid="org-role">{myRole(org)}</div>
      </header>
      <div className="org-entries">
        <Entry icon="🔔" label="Активность" active={p.showingActivity} badge={badge} onClick={p.onShowActivity} />
        <Entry icon="👥" label="Участники" active={p.showingPeople} onClick={p.onShowPeople} />
        <Entry icon="📅" label="Календарь" active={p.showingCalendar} onClick={p.onShowCalendar} />
      </div>
      {teamsError !== null ? (
        <div className="org-load-error">
          <p className="error-box" role="alert" data-testid="teams-failed">Не удалось загрузить команды</p>
          <button type="button" className="btn-secondary org-retry" onClick={() => void loadOrgTeams(org.id)}>
            Повторить
          </button>
        </div>
      ) : null}
      {teams.length === 0 ? (
        teamsError === null ? <p className="org-teams-none">Нет команд. Создайте первую.</p> : null
      ) : (
        <ul className="org-teams" aria-label="Команды">
          {teams.map((team) => {
            const open = expanded.has(team.id);
            const name = textField(team, "name");
            return (
              <li key={team.id} data-testid="org-team" data-team-id={team.id}>
                <div className="org-team-line">
                  <button type="button" className="org-team-toggle" aria-expanded={open}
                    onClick={() => void toggleTeam(team)}>
                    <span className="org-team-arrow" aria-hidden="true">{open ? "▼" : "▶"}</span>
                    <span className="org-team-name" data-testid="team-name">{name.toUpperCase()}</span>
                  </button>
                  <button type="button" className="org-team-add" title="Добавить канал" aria-label="Добавить канал"
                    onClick={() => setChannelDialog(team.id)}>+</button>
                </div>
                {open ? (
                  <ul className="org-channels" aria-label={name}>
                    {shownChannels(team, cache).map((ch) => {
                      const count = countBadge(ch.unread_count);
                      const active = ch.id === activeChannelId;
                      return (
                        <li key={ch.id}>
                          <button type="button" className={active ? "org-channel active" : "org-channel"}
                            aria-current={active ? "true" : undefined} data-testid="org-channel"
                            data-channel-id={ch.id} onClick={() => selectChannel(ch)}>
                            <span className="org-channel-icon" aria-hidden="true">{channelIcon(ch)}</span>
                            <span className="org-channel-name">{textField(ch, "name")}</span>
                            {count ? <span className="org-count">{count}</span> : null}
                          </button>
                        </li>
                      );
                    })}
                    {failedTeams.has(team.id) ? (
                      <li className="org-teams-none" role="alert">Каналы не загрузились — откройте команду снова</li>
                    ) : null}
                  </ul>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
      <button type="button" className="org-add-team" onClick={() => setTeamDialog(true)}>+ Добавить команду</button>
      {teamDialog ? (
        <NewTeamDialog orgId={org.id} onClose={() => setTeamDialog(false)}
          onCreated={(team, created) => {
            setTeamDialog(false);
            setOpen(team.id, true);
            setCache((c) => withNewTeam(c, team, created));
          }} />
      ) : null}
      {channelDialog !== null ? (
        <NewOrgChannelDialog orgId={org.id} teamId={channelDialog} onClose={() => setChannelDialog(null)}
          onCreated={(channel) => {
            const teamId = typeof channel.team_id === "string" && channel.team_id ? channel.team_id : channelDialog;
            setCache((c) => withNewChannel(c, teamId, channel));
            setChannelDialog(null);
            selectChannel(channel.team_id === teamId ? channel : { ...channel, team_id: teamId });
          }} />
      ) : null}
    </div>
  );
}
