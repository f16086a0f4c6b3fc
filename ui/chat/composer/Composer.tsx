// The bar under a conversation: the text and its keys, emoji, the code block, the expiry
// selector, polls, stickers, files and voice, and "@" mentions in groups.
//
// The text, the reply target and the typing notices belong to the chat view (it keeps drafts
// per chat and sets the reply from the message menu); everything else here is the
// composer's own: pickers, mentions, the expiry choice, the poll being prepared and the
// recording.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { call } from "../../api/commands";
import { partLog } from "../../common/log";
import { inComposition } from "../../common/composing";
import { takeFocus } from "../../common/focus";
import { applyMention, matchMentions, mentionQuery, type MentionRule } from "../../common/conversation/mentions";
import { emptyPoll, type PollDraft } from "../../common/conversation/poll";
import { useComposerArea } from "../../common/conversation/useComposerArea";
import { PollDialog, type PollLimits } from "../../common/conversation/PollDialog";
import { avatarLetter } from "../../common/avatar";
import { formatClock } from "../../common/format";
import { useUiStore } from "../../store";
import type { DbChat, GroupMember, ServerSticker } from "../../store/records";
import { playSendClick } from "../sounds";
import { readDraft, storeDraft } from "../view/rules";
import { sendFileToPeer } from "./files";
import { ClipIcon, ClockIcon, MicIcon, PollIcon, SendIcon, SmileIcon, StickerIcon } from "./icons";
import {
  composerKey, sameConversation, unsent, EMOJI_SET, expiryView, insertCodeBlock, lengthCounter, nextExpiry,
  type ExpiryChoice,
} from "./rules";
import { StickerPicker } from "./StickerPicker";
import { useVoiceRecorder } from "./useVoiceRecorder";
import "../../styles/composer.css";

export interface ReplyTarget {
  id: number;
  text: string;
}

export interface ComposerProps {
  // The open chat: a stored chat or the stand-in of a contact without one (id -1).
  chat: DbChat;
  // The text being written. The chat view owns it (drafts per chat) and sends the typing
  // notices from its changes.
  text: string;
  onTextChange: (text: string) => void;
  // The message the next direct message answers; onReplyDone after a successful send.
  replyTo: ReplyTarget | null;
  onReplyDone: () => void;
  // A send begins: the chat view withdraws its typing notice.
  onSendStart: () => void;
  // Arrow-up in a blank text: edit the newest own message.
  onEditLast: () => void;
  // The group's members, for "@" mentions (group chats only).
  members: readonly GroupMember[];
  // The empty sticker picker's "Перейдите в Магазин".
  onOpenStore?: () => void;
  // The text area, for the chat view to focus.
  inputRef?: RefObject<HTMLTextAreaElement | null>;
}

const MAX_AREA_PX = 120;
// A chat's poll: up to ten options, with the server's lengths.
const POLL_LIMITS: PollLimits = { maxOptions: 10, questionChars: 500, optionChars: 100 };

// In a group, "@" offers the members whose nickname holds what follows it, never oneself.
function groupMentions(ownKey: string | null): MentionRule<GroupMember> {
  return { nicknameOf: (m) => m.nickname, match: "contains", skip: (m) => m.public_key === ownKey };
}

const log = partLog("composer");

export function Composer({
  chat, text, onTextChange, replyTo, onReplyDone, onSendStart, onEditLast, members, onOpenStore, inputRef,
}: ComposerProps) {
  const ownKey = useUiStore((s) => s.identity?.public_key ?? null);
  const myStickers = useUiStore((s) => s.myStickers);

  const [sending, setSending] = useState(false);
  const [expiry, setExpiry] = useState<ExpiryChoice>(null);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [stickersOpen, setStickersOpen] = useState(false);
  const [suggestions, setSuggestions] = useState<GroupMember[]>([]);
  const [pollOpen, setPollOpen] = useState(false);
  const [poll, setPoll] = useState<PollDraft>(emptyPoll);
  const voice = useVoiceRecorder();

  const ownArea = useRef<HTMLTextAreaElement>(null);
  const area = inputRef ?? ownArea;
  const fileInput = useRef<HTMLInputElement>(null);
  const emojiPanel = useRef<HTMLDivElement>(null);
  const emojiButton = useRef<HTMLButtonElement>(null);
  const stickerBox = useRef<HTMLDivElement>(null);
  const sendingNow = useRef(false);
  const textNow = useRef(text);
  textNow.current = text;
  const chatNow = useRef(chat);
  chatNow.current = chat;

  const isGroup = chat.chat_type === "group";
  const isDirect = chat.chat_type === "direct";
  const blank = text.trim() === "";
  const counter = lengthCounter(text);

  const closePickers = useCallback(() => {
    setEmojiOpen(false);
    setStickersOpen(false);
  }, []);

  // A new chat starts with a clean bar, and a recording meant for the former one is thrown
  // away rather than sent.
  useEffect(() => {
    setEmojiOpen(false);
    setStickersOpen(false);
    setSuggestions([]);
    setSending(false);
    sendingNow.current = false;
    // The view may arrive after the user has opened a dialog and started typing in it.
    takeFocus(area.current);
    return () => voice.cancel();
    // voice.cancel is stable and area a ref: only the chat's identity matters here.
  }, [chat.id, chat.peer_key, chat.group_id, chat.chat_type, voice.cancel, area]);

  // The area follows its content up to 120 px, also for a draft put in from outside; a
  // cursor placed by an edit (the code block) is applied once the text is drawn.
  const areaText = useComposerArea(area, text, MAX_AREA_PX);

  // Clicks outside a picker close it; clicks inside the sticker picker do not.
  useEffect(() => {
    if (!emojiOpen && !stickersOpen) return;
    const onClick = (e: MouseEvent) => {
      const t = e.target instanceof Node ? e.target : null;
      const inside = (el: HTMLElement | null) => !!(t && el && el.contains(t));
      if (!inside(emojiPanel.current) && !inside(emojiButton.current)) setEmojiOpen(false);
      if (!inside(stickerBox.current)) setStickersOpen(false);
    };
    window.addEventListener("click", onClick);
    return () => window.removeEventListener("click", onClick);
  }, [emojiOpen, stickersOpen]);

  useEffect(() => {
    const onEscape = () => {
      closePickers();
      setSuggestions([]);
    };
    window.addEventListener("tarnik:escape", onEscape);
    return () => window.removeEventListener("tarnik:escape", onEscape);
  }, [closePickers]);

  const change = (value: string) => {
    onTextChange(value);
    const q = isGroup ? mentionQuery(value) : null;
    setSuggestions(q === null ? [] : matchMentions(members, q.query, groupMentions(ownKey)));
  };

  const send = async () => {
    const sent = textNow.current;
    const body = sent.trim();
    if (body === "" || sendingNow.current) return;
    const target = chatNow.current;
    const groupId = target.chat_type === "group" ? target.group_id : null;
    const peerKey = target.chat_type === "group" ? null : target.peer_key;
    if (!groupId && !peerKey) return;
    sendingNow.current = true;
    setSending(true);
    onSendStart();
    try {
      const s = useUiStore.getState();
      // The store reloads the conversation (or, for a contact's stand-in, switches to the
      // chat the first message created) as part of the send.
      if (groupId) await s.sendGroupMessage(groupId, body);
      else await s.sendMessage(peerKey!, body, replyTo?.id ?? null);
      void playSendClick();
      if (sameConversation(chatNow.current, target)) {
        onReplyDone();
        // Only what was sent goes: text typed while the send ran stays in the area.
        const rest = unsent(textNow.current, sent);
        if (rest !== null) onTextChange(rest);
        setSuggestions([]);
      } else {
        // The user went to another chat meanwhile: the area holds that chat's draft, which
        // this send must not touch. The chat sent from kept the sent text as its draft.
        const rest = unsent(readDraft(target.id), sent);
        if (rest !== null) storeDraft(target.id, rest);
      }
    } catch (e) {
      log.warn("send", e);
    } finally {
      sendingNow.current = false;
      setSending(false);
      takeFocus(area.current);
    }
  };

  const insertBlock = () => {
    const el = area.current;
    const edit = insertCodeBlock(textNow.current, el ? { start: el.selectionStart, end: el.selectionEnd } : null);
    onTextChange(edit.text);
    if (edit.cursor !== null) areaText.select(edit.text, edit.cursor, edit.cursor);
  };

  const pickEmoji = (emoji: string) => {
    onTextChange(textNow.current + emoji);
    setEmojiOpen(false);
    area.current?.focus();
  };

  const pickSticker = (sticker: ServerSticker) => {
    setStickersOpen(false);
    const target = chatNow.current;
    if (!target.peer_key) return;
    // The store shows the sent sticker (in the chat a stand-in's first message creates, too).
    useUiStore.getState().sendSticker(target.peer_key, sticker.id, sticker.file_url).catch(log.failed("sticker"));
  };

  const pickMention = (member: GroupMember) => {
    const now = textNow.current;
    const q = mentionQuery(now);
    if (q) onTextChange(applyMention(now, q, now.length, member.nickname).text);
    setSuggestions([]);
    area.current?.focus();
  };

  // A created poll empties the question and options; the two choices stay for the next one.
  const createPoll = async (question: string, options: string[], draft: PollDraft) => {
    try {
      await call("server_create_poll", {
        chatServerId: String(chatNow.current.id), question, options, isMultiple: draft.isMultiple,
        isAnonymous: draft.isAnonymous,
      });
      const fresh = emptyPoll();
      setPoll((d) => ({ ...d, question: fresh.question, options: fresh.options }));
      setPollOpen(false);
    } catch (e) {
      partLog("poll").warn("server_create_poll", e);
    }
  };

  const expiryLook = expiryView(expiry);

  return (
    <div className="composer" data-testid="composer">
      {suggestions.length > 0 ? (
        <ul className="mention-list" role="listbox" aria-label="Участники" data-testid="mention-list">
          {suggestions.map((m) => (
            <li key={m.public_key} role="option" aria-selected="false">
              <button type="button" className="mention-item" onClick={() => pickMention(m)}>
                <span className="mention-initial" aria-hidden="true">{avatarLetter(m.nickname)}</span>
                <span className="mention-at">@</span>
                <span className="mention-nick">{m.nickname}</span>
              </button>
            </li>
          ))}
        </ul>
      ) : null}

      {emojiOpen ? (
        <div className="emoji-panel" ref={emojiPanel} data-testid="emoji-panel" role="dialog" aria-label="Emoji">
          {EMOJI_SET.map((e) => (
            <button key={e} type="button" className="emoji-cell" aria-label={e} onClick={() => pickEmoji(e)}>
              {e}
            </button>
          ))}
        </div>
      ) : null}

      <div className="composer-bar">
        <input ref={fileInput} type="file" hidden tabIndex={-1} data-testid="composer-file-input"
          onChange={(e) => {
            const input = e.currentTarget;
            const file = input.files?.[0];
            if (file) void sendFileToPeer(chatNow.current, file);
            input.value = "";
          }} />
        <button type="button" className="composer-btn" title="Прикрепить файл" aria-label="Прикрепить файл"
          onClick={() => fileInput.current?.click()}>
          <ClipIcon />
        </button>
        <button type="button" className={expiry === null ? "composer-btn" : "composer-btn expiry-set"}
          title={expiryLook.title} aria-label={expiryLook.title} data-testid="expiry-selector"
          onClick={() => setExpiry(nextExpiry)}>
          {expiryLook.label === null ? <ClockIcon /> : <span className="expiry-label">{expiryLook.label}</span>}
        </button>
        <button type="button" className="composer-btn" title="Создать опрос" aria-label="Создать опрос"
          onClick={() => setPollOpen(true)}>
          <PollIcon />
        </button>
        <button type="button" ref={emojiButton} className={emojiOpen ? "composer-btn active" : "composer-btn"}
          title="Emoji" aria-label="Emoji" aria-expanded={emojiOpen}
          onClick={() => {
            setStickersOpen(false);
            setEmojiOpen((v) => !v);
          }}>
          <SmileIcon />
        </button>
        <button type="button" className="composer-btn code-btn" title="Вставить блок кода"
          aria-label="Вставить блок кода" onClick={insertBlock}>
          {"</>"}
        </button>
        {isDirect ? (
          <div className="sticker-anchor" ref={stickerBox}>
            <button type="button" className={stickersOpen ? "composer-btn active" : "composer-btn"}
              title="Стикеры" aria-label="Стикеры" aria-expanded={stickersOpen}
              onClick={() => {
                setEmojiOpen(false);
                setStickersOpen((v) => !v);
              }}>
              <StickerIcon />
            </button>
            {stickersOpen ? (
              <StickerPicker packs={myStickers} onPick={pickSticker}
                onOpenStore={() => {
                  setStickersOpen(false);
                  onOpenStore?.();
                }} />
            ) : null}
          </div>
        ) : null}

        <div className="composer-field">
          <textarea ref={area} className="composer-input" rows={1} placeholder="Сообщение" value={text}
            aria-label="Сообщение" data-testid="composer-input"
            onChange={(e) => change(e.target.value)}
            onKeyDown={(e) => {
              const action = composerKey({
                key: e.key, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey,
                isComposing: inComposition(e),
              }, text);
              if (action === "send") {
                e.preventDefault();
                void send();
              } else if (action === "edit-last" && onEditLast) {
                e.preventDefault();
                onEditLast();
              }
            }} />
          {counter ? (
            <span className={counter.busy ? "composer-counter busy" : "composer-counter"} data-testid="composer-counter">
              {counter.label}
            </span>
          ) : null}
        </div>

        {isDirect && (blank || voice.recording) ? (
          <button type="button" className={voice.recording ? "composer-btn voice-btn recording" : "composer-btn voice-btn"}
            title={voice.recording ? `Остановить (${voice.seconds}с)` : "Голосовое сообщение"}
            aria-label={voice.recording ? `Остановить (${voice.seconds}с)` : "Голосовое сообщение"}
            data-testid="voice-button"
            onClick={() => {
              if (chatNow.current.peer_key || chatNow.current.group_id) voice.toggle(chatNow.current.peer_key ?? "");
            }}>
            {voice.recording ? <span className="voice-clock">● {formatClock(voice.seconds)}</span> : <MicIcon />}
          </button>
        ) : null}
        <button type="button" className={blank ? "composer-send" : "composer-send ready"} title="Отправить"
          aria-label="Отправить" disabled={blank || sending} onClick={() => void send()}>
          <SendIcon />
        </button>
      </div>

      {pollOpen ? (
        <PollDialog look="chat" limits={POLL_LIMITS} flags draft={poll} onDraftChange={setPoll}
          onCreate={createPoll} onClose={() => setPollOpen(false)} />
      ) : null}
    </div>
  );
}
