// The channel's composer: typing line, reply bar, formatting toolbar, the text area with its
// slash-command and mention lists, and the send button. Its text lives here, so typing does
// not draw the message list again.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { errorText } from "../../api/core";
import { TYPING_RENEW_MS } from "../../common/typing";
import { useUiStore } from "../../store";
import type { OrgChannel, OrgMessage, ServerObject } from "../../store/records";
import {
  applyCommand, matchCommands, quoteSelection, slashQuery, TOOLBAR,
  wrapSelection, type Edit, type PollPrefill, type SlashCommand,
} from "./commands";
import { senderOf } from "./message";
import { inComposition } from "../../common/composing";
import {
  applyMention, matchMentions, mentionQuery, type MentionQuery, type MentionRule,
} from "../../common/conversation/mentions";
import { useTypingNotice } from "../../common/conversation/typing";
import { useComposerArea } from "../../common/conversation/useComposerArea";

const MAX_HEIGHT_PX = 160;
// The server answered a send with something that is not a message.
export const NOT_TAKEN = "сервер не принял сообщение";

// Why a send did not go out (the failure's text, or NOT_TAKEN for an answer that is not a
// message); null when it went out.
export async function sendProblem(send: () => Promise<unknown>): Promise<string | null> {
  try {
    return (await send()) === null ? NOT_TAKEN : null;
  } catch (e) {
    return errorText(e);
  }
}

// The draft after a failed send: the text comes back; anything typed meanwhile stays after it.
export const withUnsent = (content: string) => (now: string): string =>
  now.trim() === "" ? content : `${content}\n${now}`;

const text = (v: unknown) => (typeof v === "string" ? v : "");
const nicknameOf = (m: ServerObject) => text(m.nickname);
// "@" offers the first six members whose nickname begins with what follows it.
const CHANNEL_MENTIONS: MentionRule<ServerObject> = { nicknameOf, match: "prefix", limit: 6 };

interface ChannelComposerProps {
  org: ServerObject;
  channel: OrgChannel;
  onMeet: () => void;
  onTasks: () => void;
  onPoll: (prefill: PollPrefill) => void;
  // The message the next send answers; the channel's view owns it.
  replyTo: OrgMessage | null;
  onReply: (message: OrgMessage | null) => void;
}

export function ChannelComposer({ org, channel, onMeet, onTasks, onPoll, replyTo, onReply }: ChannelComposerProps) {
  const members = useUiStore((s) => s.orgMembers);
  const replyNow = useRef(replyTo);
  replyNow.current = replyTo;
  const sendOrgMessage = useUiStore((s) => s.sendOrgMessage);
  const sendOrgTyping = useUiStore((s) => s.sendOrgTyping);
  const typingUsers = useUiStore((s) => s.orgTypingUsers);

  const [draft, setDraft] = useState("");
  const [sending, setSending] = useState(false);
  const [slash, setSlash] = useState<string | null>(null);
  const [mention, setMention] = useState<MentionQuery | null>(null);
  // Why the last send did not go out, until the text changes.
  const [failure, setFailure] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const where = useRef({ orgId: org.id, channelId: channel.id });
  where.current = { orgId: org.id, channelId: channel.id };

  // Leaving the channel (or the view) with the notice running tells the others at once.
  // While typing goes on the notice is told again every so often: the others drop a notice a
  // while after it came, and someone who types on must not vanish from their line.
  const typing = useTypingNotice<{ orgId: string; channelId: string }>(
    (to, on) => void sendOrgTyping(to.orgId, to.channelId, on), TYPING_RENEW_MS, (to) => `${to.orgId}\u0000${to.channelId}`);
  useEffect(() => () => void typing.stop(), [org.id, channel.id, typing]);

  // A new channel starts with an empty composer and closed lists.
  useEffect(() => {
    setDraft("");
    setSlash(null);
    setMention(null);
  }, [channel.id]);

  useEffect(() => {
    if (replyTo) area.current?.focus();
  }, [replyTo]);

  // Grow with the text up to the limit; the selection of a text the composer changed itself
  // is put back once React has drawn it.
  const areaText = useComposerArea(area, draft, MAX_HEIGHT_PX);

  const put = (edit: Edit) => {
    setDraft(edit.text);
    setSlash(null);
    setMention(null);
    areaText.select(edit.text, edit.selStart, edit.selEnd);
  };

  const noteTyping = (value: string) => typing.changed(where.current, value);

  const onChange = (value: string, caret: number) => {
    setDraft(value);
    setFailure(null);
    noteTyping(value);
    const q = slashQuery(value, caret);
    if (q !== null) {
      setSlash(q);
      setMention(null);
      return;
    }
    setSlash(null);
    setMention(mentionQuery(value, caret));
  };

  const commands = slash === null ? [] : matchCommands(slash);
  const mentioned = mention === null ? [] : matchMentions(members, mention.query, CHANNEL_MENTIONS);

  const runCommand = (c: SlashCommand) => {
    const result = applyCommand(c.id, draft);
    put(result.edit);
    if (result.kind === "meet") onMeet();
    else if (result.kind === "tasks") onTasks();
    else if (result.kind === "poll") onPoll(result.draft);
  };

  const chooseMember = (m: ServerObject) => {
    if (!mention) return;
    const caret = area.current?.selectionStart ?? draft.length;
    put(applyMention(draft, mention, caret, nicknameOf(m)));
  };

  const send = async () => {
    const content = draft.trim();
    if (content === "" || sending) return;
    const { orgId, channelId } = where.current;
    setDraft("");
    setSlash(null);
    setMention(null);
    // One "stopped" goes out whether or not "typing" still stood.
    if (!typing.stop()) void sendOrgTyping(orgId, channelId, false);
    setSending(true);
    setFailure(null);
    const reply = replyNow.current;
    const problem = await sendProblem(() => sendOrgMessage(orgId, channelId, content, reply ? reply.id : undefined));
    setSending(false);
    // A message that went out answered its target; a failed one keeps it for another try.
    if (problem === null) {
      if (replyNow.current === reply) onReply(null);
    } else {
      console.warn("sendOrgMessage failed:", problem);
      setDraft(withUnsent(content));
      setFailure(problem);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (inComposition(e)) return;
    if (e.key === "Escape" && commands.length > 0) {
      e.preventDefault();
      setSlash(null);
    } else if (e.key === "Enter" && commands.length > 0) {
      e.preventDefault();
      runCommand(commands[0]);
    } else if (e.key === "Escape" && mentioned.length > 0) {
      e.preventDefault();
      setMention(null);
    } else if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      void send();
    } else if (e.key === "Escape") {
      onReply(null);
    }
  };

  const format = (i: number) => {
    const el = area.current;
    const s = el?.selectionStart ?? draft.length;
    const t = el?.selectionEnd ?? draft.length;
    const b = TOOLBAR[i];
    const edit = b.wrap ? wrapSelection(draft, s, t, b.wrap.prefix, b.wrap.suffix, b.wrap.placeholder) : quoteSelection(draft, s, t);
    put(edit);
    noteTyping(edit.text);
  };

  const typists = Object.values(typingUsers)
    .filter((u) => u.channelId === channel.id)
    .map((u) => text(u.nickname));

  return (
    <div className="oc-composer-area">
      {typists.length > 0 ? (
        <div className="oc-typing" data-testid="org-typing">
          <span className="oc-typing-dots" aria-hidden="true"><span /><span /><span /></span>
          <span>{`${typists.join(", ")} печатает…`}</span>
        </div>
      ) : null}
      {replyTo ? <ReplyBar message={replyTo} onClear={() => onReply(null)} /> : null}
      {failure !== null ? (
        <div className="error-box oc-send-failure" role="alert" data-testid="send-failure">
          {`Сообщение не отправлено: ${failure}`}
        </div>
      ) : null}
      <div className="oc-toolbar" role="toolbar" aria-label="Форматирование">
        {TOOLBAR.map((b, i) => (
          <button key={b.title} type="button" title={b.title} aria-label={b.title}
            onMouseDown={(e) => {
              // Acting on the press keeps the composer's selection.
              e.preventDefault();
              format(i);
            }}>{b.icon}</button>
        ))}
      </div>
      <div className="oc-composer">
        {commands.length > 0 ? (
          <ul className="oc-dropdown" role="listbox" aria-label="Команды" data-testid="slash-list">
            {commands.map((c, i) => (
              <li key={c.id} role="option" aria-selected={i === 0} className="oc-dropdown-item"
                onMouseDown={(e) => {
                  e.preventDefault();
                  runCommand(c);
                }}>
                <span className="oc-dropdown-icon">{c.icon}</span>
                <span className="oc-dropdown-name">{`/${c.id} — ${c.label}`}</span>
                <span className="oc-dropdown-hint">{c.description}</span>
              </li>
            ))}
          </ul>
        ) : mentioned.length > 0 ? (
          <ul className="oc-dropdown" role="listbox" aria-label="Участники" data-testid="mention-list">
            {mentioned.map((m, i) => (
              <li key={`${text(m.user_pk)}-${i}`} role="option" aria-selected={i === 0} className="oc-dropdown-item"
                onMouseDown={(e) => {
                  e.preventDefault();
                  chooseMember(m);
                }}>
                <span className="oc-dropdown-name">{`@${nicknameOf(m)}`}</span>
                <span className="oc-dropdown-hint">{text(m.role)}</span>
              </li>
            ))}
          </ul>
        ) : null}
        <textarea ref={area} className="oc-input-area" rows={1} value={draft} data-testid="org-composer"
          placeholder={`Сообщение в #${text(channel.name)}`}
          onChange={(e) => onChange(e.target.value, e.target.selectionStart)}
          onKeyDown={onKeyDown} />
        <button type="button" className="oc-send" aria-label="Отправить" title="Отправить"
          disabled={draft.trim() === "" || sending} onClick={() => void send()}>↑</button>
      </div>
    </div>
  );
}

function ReplyBar({ message, onClear }: { message: OrgMessage; onClear: () => void }) {
  const nick = senderOf(message).nickname;
  const who = nick !== "" ? nick : text(message.sender_pk).slice(0, 8);
  const quote = Array.from(text(message.content)).slice(0, 80).join("");
  return (
    <div className="oc-reply" data-testid="reply-bar">
      <span aria-hidden="true">↩</span>
      <span className="oc-reply-name">{who}</span>
      <span className="oc-reply-text">{quote}</span>
      <button type="button" className="oc-icon-btn" aria-label="Отменить ответ" onClick={onClear}>✕</button>
    </div>
  );
}
