// The organisation's member directory, with invitation tokens for owners and admins.
import "../styles/org-nav.css";
import { useEffect, useMemo, useState } from "react";
import { formatLongDate } from "../common/format";
import { useUiStore } from "../store";
import type { ServerObject } from "../store/records";
import { InvitePanel } from "./people/InvitePanel";
import { OrgAvatar } from "./people/OrgAvatar";
import { OrgMemberCard } from "./people/OrgMemberCard";
import { RoleBadge } from "./people/RoleBadge";
import { canInvite, cardName, readMembers, roleLabel, shownRole, textField, type OrgMember } from "./people/roles";

export function OrgPeoplePanel() {
  const org = useUiStore((s) => s.activeOrg);
  if (!org) {
    return (
      <div className="org-people" data-testid="org-people">
        <p className="org-people-empty">Выберите организацию</p>
      </div>
    );
  }
  // Another organisation starts with a closed invitation panel and no search.
  return <People key={org.id} org={org} />;
}

function People({ org }: { org: ServerObject }) {
  const [loading, setLoading] = useState(true);
  const [inviting, setInviting] = useState(false);
  const [inviteRound, setInviteRound] = useState(0);
  const [search, setSearch] = useState("");
  const [card, setCard] = useState<OrgMember | null>(null);
  const rawMembers = useUiStore((s) => s.orgMembers);
  const loadError = useUiStore((s) => s.orgLoadErrors.members);
  const myPk = useUiStore((s) => s.identity?.public_key ?? "");
  const loadOrgMembers = useUiStore((s) => s.loadOrgMembers);
  const members = useMemo(() => readMembers(rawMembers), [rawMembers]);

  const reload = async () => {
    setLoading(true);
    await loadOrgMembers(org.id);
    setLoading(false);
  };

  useEffect(() => {
    let live = true;
    void loadOrgMembers(org.id).then(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [org.id, loadOrgMembers]);

  const needle = search.toLowerCase();
  const shown = needle ? members.filter((m) => m.nickname.toLowerCase().includes(needle)) : members;
  const count = typeof org.member_count === "number" ? org.member_count : members.length;
  const name = textField(org, "name");

  return (
    <div className="org-people" data-testid="org-people">
      <header className="org-people-head">
        <div className="org-people-title">
          <h2>Участники</h2>
          <p className="org-people-sub" data-testid="org-people-sub">{`${name} · ${count} чел.`}</p>
        </div>
        {canInvite(org) ? (
          <button type="button" className="btn-secondary" aria-expanded={inviting}
            onClick={() => {
              setInviting((v) => !v);
              setInviteRound((n) => n + 1);
            }}>+ Пригласить</button>
        ) : null}
      </header>
      {inviting ? <InvitePanel key={inviteRound} orgId={org.id} /> : null}
      <input className="org-input org-search" type="search" placeholder="Поиск участников..." value={search}
        autoComplete="off" spellCheck={false} aria-label="Поиск участников"
        onChange={(e) => setSearch(e.target.value)} />
      {loadError !== null && !loading ? (
        <div className="org-load-error">
          <p className="error-box" role="alert" data-testid="members-failed">Не удалось загрузить участников</p>
          <button type="button" className="btn-secondary org-retry" onClick={() => void reload()}>Повторить</button>
        </div>
      ) : null}
      {loading ? (
        <p className="org-people-note">Загрузка...</p>
      ) : shown.length === 0 ? (
        loadError === null ? <p className="org-people-note">Нет участников</p> : null
      ) : (
        <ul className="org-members" aria-label="Участники">
          {shown.map((m) => (
            <MemberRow key={m.user_pk} member={m} role={shownRole(m, org)} mine={m.user_pk === myPk}
              onOpen={() => setCard(m)} />
          ))}
        </ul>
      )}
      {card ? (
        <OrgMemberCard member={{ ...card }} senderPk={card.user_pk} myPk={myPk} onClose={() => setCard(null)} />
      ) : null}
    </div>
  );
}

function MemberRow({ member, role, mine, onOpen }: {
  member: OrgMember; role: string; mine: boolean; onOpen: () => void;
}) {
  const joined = formatLongDate(member.joined_at);
  const name = cardName(member, member.user_pk);
  return (
    <li data-testid="org-member" data-key={member.user_pk}>
      <button type="button" className="org-member" onClick={onOpen}>
        <OrgAvatar name={name} picture={member.avatar_url} size={38} />
        <span className="org-member-text">
          <span className="org-member-name" data-testid="member-name">{`${name}${mine ? " (вы)" : ""}`}</span>
          <span className="org-member-meta">{joined ? `${roleLabel(role)} · вступил ${joined}` : roleLabel(role)}</span>
        </span>
        <RoleBadge role={role} />
      </button>
    </li>
  );
}
