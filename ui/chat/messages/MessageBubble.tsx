// One message of a chat: the reply quote, the content (text, picture, voice, file, sticker,
// poll or the in-place editor), the time line, the reactions and the reaction picker.
import { useEffect, useMemo, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import type { DbMessage, MessageReaction } from "../../store/records";
import { inComposition } from "../../common/composing";
import { countReactions } from "../../common/conversation/reactions";
import { expiryCountdown } from "../../common/format";
import { InlineImage, firstPreviewUrl, highlightSearch, renderMarkdown, safeInlineImageSrc } from "../../common/markdown";
import { DeliveryTicks } from "./DeliveryTicks";
import { FileLink } from "./FileLink";
import { LinkPreviewCard } from "./LinkPreviewCard";
import { PollCard } from "./PollCard";
import { ReactionPicker } from "./ReactionPicker";
import {
  FILE_CONTENT_TYPES, audioSrc, displayFileName, imageSrc, parseFilePayload, parsePoll,
  type FilePayload, type Poll,
} from "./payload";
import "../../styles/messages.css";

export interface MessageBubbleProps {
  message: DbMessage;
  isOwn: boolean;
  // The display text (the store's decryptedMessages entry); "" while it is being worked out.
  // A file, picture or voice message reads as its name there.
  text: string;
  // Such a message's payload once it has been opened (null: it cannot be); without it the
  // bubble shows the text.
  payload?: FilePayload | null;
  reactions?: readonly MessageReaction[];
  // The own public key: reactions it took part in are highlighted.
  myKey: string;

  isEditing?: boolean;
  editText?: string;
  onEditChange?: (text: string) => void;
  onEditSubmit?: () => void;
  onEditCancel?: () => void;

  // Right-click on the bubble. The default menu is already prevented; the event gives the
  // position (clientX/clientY).
  onContextMenu?: (e: MouseEvent) => void;
  // A reaction chosen in the picker or a click on a reaction pill (the caller toggles it,
  // and closes the picker if it is open).
  onReact?: (emoji: string) => void;
  pickerOpen?: boolean;
  // The smiley beside the bubble, with its click (which does not reach the window).
  onTogglePicker?: (e?: MouseEvent) => void;

  // The replied message's display text, when this message answers one (null: no quote).
  replyQuote?: string | null;
  // "Вы", the contact's name, or null when unknown.
  replySenderName?: string | null;
  // A click on the quote; null when the replied message cannot be jumped to.
  onJumpToReply?: (() => void) | null;

  // Set when the message is a hit of the in-chat search: the text is drawn with the hits
  // marked instead of as markdown.
  searchText?: string | null;

  // Extra classes on the row (e.g. "message-jumped").
  className?: string;
}

export type BubbleContent =
  | { kind: "edit" }
  | { kind: "audio"; src: string; payload: FilePayload }
  | { kind: "image"; src: string; payload: FilePayload }
  | { kind: "file"; payload: FilePayload }
  | { kind: "sticker"; src: string }
  | { kind: "poll"; poll: Poll }
  | { kind: "text" };

// What the bubble shows, the first case that applies. Only file, image and audio messages
// are read as file payloads, so a text message that looks like one stays text; a picture or
// voice message whose type or data fails the media rules falls back to its download link.
export function bubbleContent(message: DbMessage, text: string, isEditing = false, opened?: FilePayload | null): BubbleContent {
  if (isEditing) return { kind: "edit" };
  const payload = !message.is_deleted && FILE_CONTENT_TYPES.has(message.content_type)
    ? opened ?? parseFilePayload(text) : null;
  if (payload) {
    const audio = audioSrc(payload);
    if (audio) return { kind: "audio", src: audio, payload };
    const image = imageSrc(payload);
    if (image) return { kind: "image", src: image, payload };
    if (payload.fileName !== "") return { kind: "file", payload };
  }
  if (!message.is_deleted && message.content_type === "sticker") {
    const src = safeInlineImageSrc(text);
    if (src) return { kind: "sticker", src };
  }
  if (!message.is_deleted && message.content_type === "poll") {
    const poll = parsePoll(text);
    if (poll) return { kind: "poll", poll };
  }
  return { kind: "text" };
}

// One formatter for every bubble: building one per call (as toLocaleTimeString does) costs
// more than the rest of a text bubble's drawing. Same output as formatTimeSec.
const TIME_FORMAT = new Intl.DateTimeFormat("ru-RU", { hour: "2-digit", minute: "2-digit" });

function bubbleTime(seconds: number): string {
  const d = new Date(seconds * 1000);
  return Number.isNaN(d.getTime()) ? "" : TIME_FORMAT.format(d);
}

const NO_PREVIEW_TYPES: ReadonlySet<string> = new Set(["file", "image", "audio", "sticker", "poll"]);

function expireAt(m: DbMessage): number | null {
  const v = (m as DbMessage & { expire_at?: unknown }).expire_at;
  return typeof v === "number" && Number.isFinite(v) && v > 0 ? v : null;
}

// "⏱ 5м", recomputed every second; drawn only for messages that expire, so the others
// carry no timer.
function Countdown({ expireAt: at }: { expireAt: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [at]);
  const left = expiryCountdown(at, now);
  return <span className={`bubble-expiry${left === "0с" ? " expired" : ""}`} data-testid="bubble-expiry">⏱ {left}</span>;
}

// Contents the time line is drawn over, on a dark chip.
const ON_MEDIA: ReadonlySet<BubbleContent["kind"]> = new Set(["audio", "image", "sticker"]);

function MetaLine({ message, isOwn, kind }: { message: DbMessage; isOwn: boolean; kind: BubbleContent["kind"] }) {
  const isText = kind === "text" || kind === "edit";
  const expiry = isText ? expireAt(message) : null;
  return (
    <span className={`bubble-meta${ON_MEDIA.has(kind) ? " on-media" : ""}`}
      data-testid="bubble-meta">
      {isText && message.edited_at && !message.is_deleted ? <span className="bubble-edited">изм.</span> : null}
      {expiry !== null ? <Countdown expireAt={expiry} /> : null}
      <span className="bubble-time">{bubbleTime(message.timestamp)}</span>
      {isOwn && kind !== "poll" ? <DeliveryTicks status={message.status} /> : null}
    </span>
  );
}

function ReplyQuote({ text, sender, onJump }: { text: string; sender?: string | null; onJump?: (() => void) | null }) {
  // A quoted file shows its name, not its Base64.
  const payload = parseFilePayload(text);
  const shown = payload ? `📎 ${displayFileName(payload.fileName, "Файл")}` : Array.from(text).slice(0, 80).join("");
  return (
    <button type="button" className="bubble-reply" data-testid="reply-quote"
      onClick={(e) => {
        e.stopPropagation();
        onJump?.();
      }}>
      {sender ? <bdi className="bubble-reply-sender">{sender}</bdi> : null}
      <span className="bubble-reply-text" dir="auto">{shown}</span>
    </button>
  );
}

function Editor({ text, onChange, onSubmit, onCancel }: {
  text: string; onChange?: (t: string) => void; onSubmit?: () => void; onCancel?: () => void;
}) {
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !inComposition(e)) {
      e.preventDefault();
      onSubmit?.();
    } else if (e.key === "Escape") {
      e.preventDefault();
      onCancel?.();
    }
  };
  return (
    <div className="bubble-editor" data-testid="bubble-editor">
      <textarea className="bubble-editor-input" value={text} autoFocus rows={Math.min(8, text.split("\n").length)}
        aria-label="Редактирование сообщения" onChange={(e) => onChange?.(e.target.value)} onKeyDown={onKeyDown} />
      <div className="bubble-editor-actions">
        <button type="button" className="bubble-editor-ok" title="Сохранить" onClick={() => onSubmit?.()}>✓</button>
        <button type="button" className="bubble-editor-cancel" title="Отмена" onClick={() => onCancel?.()}>✕</button>
      </div>
    </div>
  );
}

function TextContent({ message, text, searchText }: { message: DbMessage; text: string; searchText?: string | null }) {
  const drawn = useMemo(() => renderMarkdown(text), [text]);
  if (text === "") return <span className="bubble-pending">расшифровка...</span>;
  if (message.is_deleted) return <span className="bubble-deleted-text">{text}</span>;
  if (searchText) return <span className="bubble-search-text">{highlightSearch(text, searchText)}</span>;
  // A file's name (its payload not opened, or sealed to the peer) is a name, not markdown.
  if (FILE_CONTENT_TYPES.has(message.content_type)) return <span className="bubble-file-name">{text}</span>;
  return drawn;
}

export function MessageBubble(props: MessageBubbleProps) {
  const { message, isOwn, text, myKey, isEditing = false, pickerOpen = false } = props;
  const content = useMemo(() => bubbleContent(message, text, isEditing, props.payload), [message, text, isEditing, props.payload]);
  const pills = useMemo(() => countReactions(props.reactions, myKey), [props.reactions, myKey]);
  const deleted = message.is_deleted;
  const previewUrl = content.kind === "text" && !deleted && !NO_PREVIEW_TYPES.has(message.content_type)
    ? firstPreviewUrl(text) : null;
  const padded = content.kind === "text" || content.kind === "file" || content.kind === "edit";

  let body: ReactNode;
  switch (content.kind) {
    case "edit":
      body = <Editor text={props.editText ?? ""} onChange={props.onEditChange} onSubmit={props.onEditSubmit}
        onCancel={props.onEditCancel} />;
      break;
    case "audio":
      body = <audio className="bubble-audio" controls preload="metadata" src={content.src} data-testid="bubble-audio" />;
      break;
    case "image":
      body = <InlineImage src={content.src} alt={displayFileName(content.payload.fileName, "")} />;
      break;
    case "file":
      body = <FileLink payload={content.payload} />;
      break;
    case "sticker":
      body = <img className="bubble-sticker" src={content.src} alt="sticker" width={120} height={120}
        loading="lazy" referrerPolicy="no-referrer" draggable={false} />;
      break;
    case "poll":
      body = <PollCard poll={content.poll} />;
      break;
    case "text":
      body = (
        <div className={`bubble-text${deleted ? " deleted" : ""}`} data-testid="message-text">
          <TextContent message={message} text={text} searchText={props.searchText} />
        </div>
      );
      break;
  }

  return (
    <div className={`msg-row ${isOwn ? "own" : "other"}${props.className ? ` ${props.className}` : ""}`}
      data-testid="bubble-row" data-message-id={message.id}>
      <div className={`bubble ${isOwn ? "own" : "other"} kind-${content.kind}${padded ? " padded" : ""}${deleted ? " deleted" : ""}`}
        data-testid="message-bubble"
        onContextMenu={(e) => {
          e.preventDefault();
          props.onContextMenu?.(e);
        }}>
        {props.replyQuote != null && !deleted ? (
          <ReplyQuote text={props.replyQuote} sender={props.replySenderName} onJump={props.onJumpToReply} />
        ) : null}
        {body}
        {previewUrl ? <LinkPreviewCard key={previewUrl} url={previewUrl} isOwn={isOwn} /> : null}
        <MetaLine message={message} isOwn={isOwn} kind={content.kind} />
        {/* Beside the bubble (placed outside its box by the style sheet): one layout box
            fewer per message than a row of its own. */}
        {!deleted ? (
          <button type="button" className="reaction-toggle" title="Реакция" aria-label="Реакция"
            aria-expanded={pickerOpen} data-testid="reaction-toggle"
            onContextMenu={(e) => e.stopPropagation()}
            onClick={(e) => {
              e.stopPropagation();
              props.onTogglePicker?.(e);
            }}>
            ☺
          </button>
        ) : null}
      </div>
      {pills.length > 0 ? (
        <div className="reactions-bar" data-testid="reactions-bar">
          {pills.map((p) => (
            <button key={p.emoji} type="button" className={`reaction-pill${p.mine ? " mine" : ""}`}
              aria-pressed={p.mine} onClick={() => props.onReact?.(p.emoji)}>
              {p.emoji} {p.count}
            </button>
          ))}
        </div>
      ) : null}
      {pickerOpen && !deleted ? <ReactionPicker isOwn={isOwn} onPick={(e) => props.onReact?.(e)} /> : null}
    </div>
  );
}
