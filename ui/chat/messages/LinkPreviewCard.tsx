// The preview card under a message with an address: the site's picture, name, title and
// description, fetched once per address for the life of the page.
import { useEffect, useReducer, useState } from "react";
import { call } from "../../api/commands";
import { messageLinkHref, openExternal, safeInlineImageSrc } from "../../common/markdown";
import { stripBidi } from "./payload";

export interface LinkPreview {
  url: string | null;
  title: string | null;
  description: string | null;
  image: string | null;
  site_name: string | null;
}

// Address -> preview, or null when the fetch failed or found nothing. Entries stay for the
// life of the page (failures too, so a dead address is not asked again).
export const linkPreviewCache = new Map<string, LinkPreview | null>();

// The site's words, without direction controls: a preview names where a link goes, and
// "\u202Eknab" must not read as "bank".
function text(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const t = stripBidi(v).trim();
  return t !== "" ? t : null;
}

function readPreview(v: unknown): LinkPreview | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  return { url: text(o.url), title: text(o.title), description: text(o.description), image: text(o.image), site_name: text(o.site_name) };
}

interface LinkPreviewCardProps {
  // The first address of the message (see firstPreviewUrl).
  url: string;
  isOwn: boolean;
}

export function LinkPreviewCard({ url, isOwn }: LinkPreviewCardProps) {
  // The card links to the address the message holds, never to what the preview claims.
  const href = messageLinkHref(url);
  const [, refresh] = useReducer((n: number) => n + 1, 0);
  const [brokenImage, setBrokenImage] = useState<string | null>(null);

  useEffect(() => {
    if (!href || linkPreviewCache.has(url)) return;
    let live = true;
    // Asked after the chat has been drawn: a page of messages should not wait for its
    // previews' requests to be sent.
    const t = setTimeout(() => {
      call("fetch_link_preview", { url })
        .then((r) => linkPreviewCache.set(url, readPreview(r)), () => linkPreviewCache.set(url, null))
        .then(() => {
          // A card that went away or moved to another address ignores the answer (it is cached).
          if (live) refresh();
        });
    }, 0);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [url, href]);

  const preview = href ? linkPreviewCache.get(url) : null;
  if (!href || !preview || (!preview.title && !preview.description)) return null;
  const picture = safeInlineImageSrc(preview.image);
  return (
    <a className={`link-preview ${isOwn ? "own" : "other"}`} href={href} target="_blank" rel="noopener noreferrer"
      data-testid="link-preview"
      onClick={(e) => {
        e.preventDefault();
        void openExternal(href);
      }}>
      {picture && brokenImage !== picture ? (
        <img className="link-preview-image" src={picture} alt="" loading="lazy" referrerPolicy="no-referrer"
          onError={() => setBrokenImage(picture)} />
      ) : null}
      <span className="link-preview-body">
        {preview.site_name ? <span className="link-preview-site" dir="auto">{preview.site_name}</span> : null}
        {preview.title ? <span className="link-preview-title" dir="auto">{preview.title}</span> : null}
        {preview.description ? <span className="link-preview-desc" dir="auto">{preview.description}</span> : null}
      </span>
    </a>
  );
}
