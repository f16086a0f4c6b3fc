// The open broadcast channel: its header, the feed of posts, and for the owner the composer,
// the settings and delete. Nothing is drawn while no channel is open.
import "../styles/channels.css";
import { useEffect, useMemo, useRef, useState } from "react";
import { MessageList, type Jump, type ListLook } from "../common/conversation/MessageList";
import { useUiStore } from "../store";
import type { Channel, ChannelPost } from "../store/records";
import { ChannelAvatar } from "./channel/ChannelAvatar";
import { ChannelComposer } from "./channel/ChannelComposer";
import { ChannelSettingsDialog, DeleteChannelDialog } from "./channel/ChannelDialogs";
import { ChannelPostCard } from "./channel/ChannelPostCard";
import { channelDescription, channelName, subscriberCount } from "./channel/rules";

// The feed in the conversation kit's list, opened at the top: the store's order, newest first.
// Only the first page is read; there is no paging back.
const FEED: ListLook = {
  history: "chv-history", scroll: "chv-feed", scrollTestId: "channel-feed", list: "chv-rows", block: "chv-block",
  page: "chv-block", settled: "chv-block", loadMore: null, toBottom: null, label: "Записи канала",
};

// Posts are keyed by their place too: a feed may list one id twice.
type FeedPost = { post: ChannelPost; key: string };
const keyOf = (p: FeedPost) => p.key;

export function ChannelView() {
  const channel = useUiStore((s) => s.activeChannel);
  if (!channel) return null;
  // Keyed by the channel, so a draft or an open dialog never carries over to another one.
  return <OpenChannel key={channel.id} channel={channel} />;
}

function OpenChannel({ channel }: { channel: Channel }) {
  const posts = useUiStore((s) => s.channelPosts);
  const [dialog, setDialog] = useState<"settings" | "delete" | null>(null);
  const [toggling, setToggling] = useState(false);
  const feedRef = useRef<HTMLDivElement>(null);
  const jumpRef = useRef<Jump | null>(null);
  const feed = useMemo(() => posts.map((post, i) => ({ post, key: `${i}:${String(post.id)}` })), [posts]);
  const owner = channel.is_owner === true;
  const description = channelDescription(channel);

  useEffect(() => {
    void useUiStore.getState().loadChannelPosts(channel.id, 0);
  }, [channel.id]);

  // A refused subscribe or unsubscribe leaves the button as it was.
  const toggleSubscription = async () => {
    if (toggling) return;
    setToggling(true);
    const s = useUiStore.getState();
    try {
      await (channel.is_subscribed === true ? s.unsubscribeChannel(channel.id) : s.subscribeChannel(channel.id));
    } catch (e) {
      console.warn("[channels] subscription change failed:", e);
    } finally {
      setToggling(false);
    }
  };

  const deletePost = async (postId: string) => {
    try {
      await useUiStore.getState().deleteChannelPost(channel.id, postId);
    } catch (e) {
      console.warn("[channels] post delete failed:", e);
    }
  };

  return (
    <section className="chv" data-testid="channel-view" aria-label={channelName(channel)}>
      <header className="chv-head">
        <ChannelAvatar channel={channel} size={36} />
        <div className="chv-title">
          <h2 className="chv-name truncate">{channelName(channel)}</h2>
          <span className="chv-count">{`${subscriberCount(channel)} подписчиков`}</span>
        </div>
        <div className="chv-actions">
          {owner ? (
            <>
              <button type="button" className="btn-secondary" title="Настройки канала"
                onClick={() => setDialog("settings")}>⚙ Настройки</button>
              <button type="button" className="btn-secondary ch-danger-outline"
                onClick={() => setDialog("delete")}>Удалить</button>
            </>
          ) : (
            <button type="button" className={channel.is_subscribed === true ? "btn-secondary" : "btn-primary"}
              disabled={toggling} onClick={() => void toggleSubscription()}>
              {channel.is_subscribed === true ? "Отписаться" : "Подписаться"}
            </button>
          )}
        </div>
      </header>
      {description !== "" ? <p className="chv-description" data-testid="channel-description">{description}</p> : null}
      <MessageList look={FEED} messages={feed} idOf={keyOf} pageSize={Infinity} topTriggerPx={0} opensAt="top"
        boxRef={feedRef} jumpRef={jumpRef}
        empty={<p className="chv-empty">{owner ? "Создайте первую запись в канале" : "Нет записей"}</p>}
        renderBlock={(b) => (
          <div key={b.key} className={b.className} role="presentation">
            {b.items.map((it) => (it.kind === "msg" ? (
              <div key={it.m.key} data-msg-id={it.m.key}>
                <ChannelPostCard post={it.m.post} isOwner={owner} onDelete={() => void deletePost(it.m.post.id)} />
              </div>
            ) : null))}
          </div>
        )} />
      {owner ? <ChannelComposer channelId={channel.id} /> : null}
      {dialog === "settings" ? <ChannelSettingsDialog channel={channel} onClose={() => setDialog(null)} /> : null}
      {dialog === "delete" ? <DeleteChannelDialog channel={channel} onClose={() => setDialog(null)} /> : null}
    </section>
  );
}
