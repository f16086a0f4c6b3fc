// The open broadcast channel: its header, the feed of posts, and for the owner the composer,
// the settings and delete. Nothing is drawn while no channel is open.
import "../styles/channels.css";
import { useEffect, useState } from "react";
import { useUiStore } from "../store";
import type { Channel } from "../store/records";
import { ChannelAvatar } from "./channel/ChannelAvatar";
import { ChannelComposer } from "./channel/ChannelComposer";
import { ChannelSettingsDialog, DeleteChannelDialog } from "./channel/ChannelDialogs";
import { ChannelPostCard } from "./channel/ChannelPostCard";
import { channelDescription, channelName, subscriberCount } from "./channel/rules";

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
      <div className="chv-feed" aria-label="Записи канала">
        {posts.length === 0 ? (
          <p className="chv-empty">{owner ? "Создайте первую запись в канале" : "Нет записей"}</p>
        ) : (
          posts.map((p, i) => (
            <ChannelPostCard key={`${i}:${String(p.id)}`} post={p} isOwner={owner}
              onDelete={() => void deletePost(p.id)} />
          ))
        )}
      </div>
      {owner ? <ChannelComposer channelId={channel.id} /> : null}
      {dialog === "settings" ? <ChannelSettingsDialog channel={channel} onClose={() => setDialog(null)} /> : null}
      {dialog === "delete" ? <DeleteChannelDialog channel={channel} onClose={() => setDialog(null)} /> : null}
    </section>
  );
}
