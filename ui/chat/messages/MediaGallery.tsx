// Every picture, video, file and voice message among the loaded messages of a chat.
import { useEffect, useMemo, useState } from "react";
import { createPortal } from "react-dom";
import { Modal } from "../../common/Modal";
import type { DbMessage } from "../../store/records";
import { saveFilePayload } from "./FileLink";
import { hasFilePayload, loadFilePayload } from "./filePayloads";
import {
  FILE_CONTENT_TYPES, audioSrc, displayFileName, formatFileSize, imageSrc, parseFilePayload, videoSrc,
  type FilePayload,
} from "./payload";
import "../../styles/messages.css";

export interface GalleryItem {
  message: DbMessage;
  payload: FilePayload;
}

export interface GalleryMedia extends GalleryItem {
  kind: "image" | "video";
  src: string;
}

export interface GalleryVoice extends GalleryItem {
  src: string;
}

export interface GalleryContents {
  media: GalleryMedia[];
  files: GalleryItem[];
  voice: GalleryVoice[];
}

// Sorts the loaded messages into the three tabs. Only what the media rules admit is shown as
// media: a picture of another type (an SVG) or a video or voice message whose type or data
// fails them is offered as a file to download instead.
// `opened` holds the payloads opened from the envelopes so far (file messages read as their
// names in `texts`).
export function collectGallery(messages: readonly DbMessage[], texts: Readonly<Record<number, string>>,
  opened: ReadonlyMap<number, FilePayload | null> = new Map()): GalleryContents {
  const out: GalleryContents = { media: [], files: [], voice: [] };
  for (const m of messages) {
    if (m.is_deleted || !FILE_CONTENT_TYPES.has(m.content_type)) continue;
    const payload = opened.get(m.id) ?? parseFilePayload(texts[m.id] ?? m.plaintext);
    if (!payload || payload.data === "") continue;
    const type = payload.mimeType.toLowerCase();
    const image = type.startsWith("image/") ? imageSrc(payload) : null;
    const video = type.startsWith("video/") ? videoSrc(payload) : null;
    const audio = type.startsWith("audio/") ? audioSrc(payload) : null;
    if (image) out.media.push({ message: m, payload, kind: "image", src: image });
    else if (video) out.media.push({ message: m, payload, kind: "video", src: video });
    else if (audio) out.voice.push({ message: m, payload, src: audio });
    else out.files.push({ message: m, payload });
  }
  return out;
}

// "5 мар. 2025 г."
function shortDate(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString("ru-RU", { day: "numeric", month: "short", year: "numeric" });
}

type Tab = "media" | "files" | "voice";

// "tarnik:escape" closes the gallery, and the lightbox with it (the Modal listens).
function Lightbox({ item, onClose }: { item: GalleryMedia; onClose: () => void }) {
  return createPortal(
    <div className="media-lightbox" data-testid="media-lightbox"
      onClick={(e) => {
        e.stopPropagation();
        if (e.target === e.currentTarget) onClose();
      }}>
      <button type="button" className="media-lightbox-close" title="Закрыть" onClick={onClose}>✕</button>
      {item.kind === "image"
        ? <img src={item.src} alt={displayFileName(item.payload.fileName, "")} draggable={false} />
        : <video src={item.src} controls />}
      <button type="button" className="media-lightbox-download" onClick={() => saveFilePayload(item.payload, "media")}>
        ⬇ Скачать
      </button>
    </div>,
    document.body,
  );
}

interface MediaGalleryProps {
  messages: readonly DbMessage[];
  texts: Readonly<Record<number, string>>;
  onClose: () => void;
}

// The payloads of the loaded file messages, opened one after another through the shared
// bounded opener while the gallery is shown.
function useOpenedPayloads(messages: readonly DbMessage[]): ReadonlyMap<number, FilePayload | null> {
  const [opened, setOpened] = useState<ReadonlyMap<number, FilePayload | null>>(() => new Map());
  useEffect(() => {
    let live = true;
    void (async () => {
      for (const m of messages) {
        if (!live) return;
        if (!hasFilePayload(m)) continue;
        const payload = await loadFilePayload(m).catch(() => null);
        if (live) setOpened((cur) => (cur.has(m.id) ? cur : new Map(cur).set(m.id, payload)));
      }
    })();
    return () => {
      live = false;
    };
  }, [messages]);
  return opened;
}

export function MediaGallery({ messages, texts, onClose }: MediaGalleryProps) {
  const opened = useOpenedPayloads(messages);
  const contents = useMemo(() => collectGallery(messages, texts, opened), [messages, texts, opened]);
  const [tab, setTab] = useState<Tab>("media");
  const [open, setOpen] = useState<GalleryMedia | null>(null);

  const tabs: [Tab, string][] = [
    ["media", `Медиа (${contents.media.length})`],
    ["files", `Файлы (${contents.files.length})`],
    ["voice", `Голосовые (${contents.voice.length})`],
  ];

  let body;
  if (tab === "media") {
    body = contents.media.length === 0 ? <div className="media-gallery-empty">Нет медиафайлов</div> : (
      <div className="media-grid">
        {contents.media.map((it) => (
          <button key={it.message.id} type="button" className="media-tile" data-testid="media-tile"
            title={displayFileName(it.payload.fileName, "")} onClick={() => setOpen(it)}>
            {it.kind === "image"
              ? <img src={it.src} alt={displayFileName(it.payload.fileName, "")} loading="lazy" draggable={false} />
              : <span className="media-tile-video"><b>▶</b>видео</span>}
            <span className="media-tile-date">{shortDate(it.message.timestamp)}</span>
          </button>
        ))}
      </div>
    );
  } else if (tab === "files") {
    body = contents.files.length === 0 ? <div className="media-gallery-empty">Нет файлов</div> : (
      <div>
        {contents.files.map((it) => (
          <button key={it.message.id} type="button" className="media-row" data-testid="media-file"
            onClick={() => saveFilePayload(it.payload, "file")}>
            <span className="media-row-icon">📎</span>
            <span className="media-row-main">
              <bdi className="media-row-name">{displayFileName(it.payload.fileName, "Файл")}</bdi>
              <span className="media-row-sub">
                {formatFileSize(it.payload.data.length)} · {shortDate(it.message.timestamp)}
              </span>
            </span>
          </button>
        ))}
      </div>
    );
  } else {
    body = contents.voice.length === 0 ? <div className="media-gallery-empty">Нет голосовых сообщений</div> : (
      <div>
        {contents.voice.map((it) => (
          <div key={it.message.id} className="media-row" data-testid="media-voice">
            <span className="media-row-icon">🎤</span>
            <audio src={it.src} controls preload="metadata" />
            <span className="media-row-sub">{shortDate(it.message.timestamp)}</span>
          </div>
        ))}
      </div>
    );
  }

  return (
    <Modal onClose={onClose} className="media-gallery" label="Медиагалерея" testId="media-gallery">
      <div className="media-gallery-header">
        <span>Медиагалерея</span>
        <button type="button" className="media-gallery-close" title="Закрыть" onClick={onClose}>✕</button>
      </div>
      <div className="media-gallery-tabs" role="tablist">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" role="tab" className="media-gallery-tab" aria-selected={tab === id}
            onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>
      <div className="media-gallery-body" role="tabpanel">{body}</div>
      {open ? <Lightbox item={open} onClose={() => setOpen(null)} /> : null}
    </Modal>
  );
}
