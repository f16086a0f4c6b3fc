// The broadcast channels under the sidebar's "Каналы" tab: a search that asks the server as
// the user types, the user's own channels and all of them, and a menu per channel to leave
// or delete it.
import "../../styles/channels.css";
import { useEffect, useMemo, useState, type MouseEvent } from "react";
import { confirmText } from "../../common/safety";
import { MenuItem, PopupMenu } from "../../common/PopupMenu";
import { useUiStore } from "../../store";
import type { Channel } from "../../store/records";
import { ChannelAvatar, VerifiedMark } from "./ChannelAvatar";
import { channelName, filterChannels, myChannels, subscriberCount } from "./rules";

type Tab = "mine" | "all";

interface ChannelListProps {
  onCreateChannel: () => void;
  onNavigate: () => void;
}

export function ChannelList({ onCreateChannel, onNavigate }: ChannelListProps) {
  const [search, setSearch] = useState("");
  const [tab, setTab] = useState<Tab>("mine");
  const [menu, setMenu] = useState<{ channel: Channel; x: number; y: number } | null>(null);
  const channels = useUiStore((s) => s.channels);
  const activeId = useUiStore((s) => s.activeChannel?.id ?? null);
  const myKey = useUiStore((s) => (s.identity?.has_identity ? s.identity.public_key : null));

  // A new identity (and the first showing) starts from the whole list.
  useEffect(() => {
    if (myKey !== null) void useUiStore.getState().loadChannels(false, "");
  }, [myKey]);

  const filtered = useMemo(() => filterChannels(channels, search), [channels, search]);
  const mine = useMemo(() => myChannels(filtered), [filtered]);
  const shown = tab === "mine" ? mine : filtered;

  const changeSearch = (text: string) => {
    setSearch(text);
    if (myKey !== null) void useUiStore.getState().loadChannels(false, text);
  };

  const open = (c: Channel) => {
    useUiStore.getState().setActiveChannel(c);
    onNavigate();
  };

  const openMenu = (e: MouseEvent, c: Channel) => {
    e.preventDefault();
    setMenu({ channel: c, x: e.clientX, y: e.clientY });
  };

  const reload = () => useUiStore.getState().loadChannels(false, "");

  // A refused leave or delete keeps the menu open and the list as it was.
  const leave = async (c: Channel) => {
    try {
      await useUiStore.getState().unsubscribeChannel(c.id);
    } catch (e) {
      console.warn("[channels] unsubscribe failed:", e);
      return;
    }
    setMenu(null);
    void reload();
  };

  const remove = async (c: Channel) => {
    if (!confirmText(`Удалить канал «${channelName(c)}»?`)) return;
    try {
      await useUiStore.getState().deleteChannel(c.id);
    } catch (e) {
      console.warn("[channels] delete failed:", e);
      return;
    }
    // The store closes the deleted channel if it was the open one; another stays open.
    setMenu(null);
    void reload();
  };

  return (
    <div className="chl" data-testid="channel-list">
      <div className="chl-top">
        <input type="search" value={search} placeholder="Поиск каналов..." aria-label="Поиск каналов"
          spellCheck={false} autoComplete="off" onChange={(e) => changeSearch(e.target.value)} />
        <button type="button" className="chl-create" title="Создать канал" aria-label="Создать канал"
          onClick={onCreateChannel}>+</button>
      </div>
      <div className="chl-tabs" role="tablist" aria-label="Какие каналы показать">
        <button type="button" role="tab" aria-selected={tab === "mine"} className={tab === "mine" ? "active" : ""}
          onClick={() => setTab("mine")}>{`Мои (${mine.length})`}</button>
        <button type="button" role="tab" aria-selected={tab === "all"} className={tab === "all" ? "active" : ""}
          onClick={() => setTab("all")}>Все</button>
      </div>
      {shown.length === 0 ? (
        <p className="chl-empty" data-testid="channel-list-empty">
          {tab === "mine" ? "Нет подписок. Нажмите «Все» чтобы найти каналы." : "Каналов пока нет"}
        </p>
      ) : (
        <ul className="chl-rows" aria-label="Список каналов">
          {shown.map((c, i) => (
            <li key={`${i}:${String(c.id)}`}>
              <ChannelRow channel={c} active={activeId !== null && c.id === activeId}
                onOpen={() => open(c)} onMenu={(e) => openMenu(e, c)} />
            </li>
          ))}
        </ul>
      )}
      {menu ? (
        <PopupMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)} className="chl-menu"
          testId="channel-menu" label="Действия с каналом">
          {menu.channel.is_subscribed && !menu.channel.is_owner ? (
            <MenuItem onClick={() => void leave(menu.channel)}>Отписаться</MenuItem>
          ) : null}
          {menu.channel.is_owner ? (
            <MenuItem danger onClick={() => void remove(menu.channel)}>Удалить канал</MenuItem>
          ) : null}
        </PopupMenu>
      ) : null}
    </div>
  );
}

function ChannelRow({ channel, active, onOpen, onMenu }: {
  channel: Channel;
  active: boolean;
  onOpen: () => void;
  onMenu: (e: MouseEvent) => void;
}) {
  const owned = channel.is_owner === true;
  const cls = ["chl-row", active ? "active" : "", owned ? "owned" : ""].filter(Boolean).join(" ");
  return (
    <button type="button" className={cls} data-testid="channel-row" aria-current={active || undefined}
      onClick={onOpen} onContextMenu={onMenu}>
      <ChannelAvatar channel={channel} size={32} plain={!owned} />
      <span className="chl-row-text">
        <span className="chl-row-title">
          <span className="chl-row-name truncate">{channelName(channel)}</span>
          {channel.is_verified === true ? <VerifiedMark /> : null}
        </span>
        <span className="chl-row-sub">
          {`${subscriberCount(channel)} подп.`}
          {owned ? <span className="chl-row-owner"> · Владелец</span> : null}
        </span>
      </span>
    </button>
  );
}
