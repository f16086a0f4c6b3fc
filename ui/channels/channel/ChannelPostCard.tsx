// One post of a channel's feed. The owner deletes it with the "✕" that shows under the
// pointer or from a right-click menu; readers get neither.
import { useState, type MouseEvent } from "react";
import { MenuItem, PopupMenu } from "../../common/PopupMenu";
import { renderMarkdown } from "../../common/markdown";
import type { ChannelPost } from "../../store/records";
import { formatPostDate, postContent } from "./rules";

interface ChannelPostCardProps {
  post: ChannelPost;
  isOwner: boolean;
  onDelete: () => void;
}

export function ChannelPostCard({ post, isOwner, onDelete }: ChannelPostCardProps) {
  const [hover, setHover] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);

  const openMenu = (e: MouseEvent) => {
    if (!isOwner) return;
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY });
  };

  return (
    <article className="chp" data-testid="channel-post" onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)} onContextMenu={openMenu}>
      <div className="chp-body">{renderMarkdown(postContent(post))}</div>
      <div className="chp-date">{formatPostDate(post.created_at)}</div>
      {isOwner && hover ? (
        <button type="button" className="chp-delete" title="Удалить запись" aria-label="Удалить запись"
          onClick={onDelete}>✕</button>
      ) : null}
      {menu ? (
        <PopupMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)} className="chp-menu"
          testId="channel-post-menu" label="Действия с записью">
          {/* The menu goes when the pointer leaves it. */}
          <div onMouseLeave={() => setMenu(null)}>
            <MenuItem danger onClick={() => {
              setMenu(null);
              onDelete();
            }}>Удалить запись</MenuItem>
          </div>
        </PopupMenu>
      ) : null}
    </article>
  );
}
