// What the rows of the open chat ask of it: the message menu, the reaction picker, reactions,
// the jump to a replied message and the in-place editor. The row callbacks are one object
// for the life of the view, so rows that did not change are not drawn again; they read the
// latest chat, texts and reactions through a ref.
import { useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { partLog } from "../../common/log";
import { reactedWith, countReactions } from "../../common/conversation/reactions";
import { useUiStore } from "../../store";
import { FILE_CONTENT_TYPES } from "../../store/messaging";
import type { DbChat, DbMessage, MessageReaction } from "../../store/records";
import type { MessageMenuState } from "./MessageContextMenu";
import { rowText, type RowActions } from "./MessageList";
import { lastEditable } from "./rules";

export interface RowInputs {
  chat: DbChat;
  messages: readonly DbMessage[];
  texts: Readonly<Record<number, string>>;
  reactions: Readonly<Record<number, MessageReaction[]>>;
  myKey: string;
  jumpTo(id: number): void;
}

const log = partLog("chat");

export function useRowActions(inputs: RowInputs) {
  const [menu, setMenu] = useState<MessageMenuState | null>(null);
  const [pickerFor, setPickerFor] = useState<number | null>(null);
  const [editing, setEditing] = useState<{ id: number; text: string } | null>(null);
  // The click that opened a reaction picker reaches the window right after.
  const keepPicker = useRef(false);
  const latest = useRef({ ...inputs, editing });
  latest.current = { ...inputs, editing };

  const toggleReaction = (msgId: number, emoji: string) => {
    const { chat: c, reactions: rs, myKey: me } = latest.current;
    const mine = reactedWith(countReactions(rs[msgId], me), emoji);
    const s = useUiStore.getState();
    const done = mine ? s.removeReaction(msgId, c.id, emoji) : s.addReaction(msgId, c.id, emoji);
    done.catch(log.failed("reaction"));
    setMenu(null);
    setPickerFor(null);
  };

  const submitEdit = () => {
    const e = latest.current.editing;
    setEditing(null);
    if (!e) return;
    const before = latest.current.texts[e.id];
    // An empty edit would blank the message for everyone; an unchanged one sends nothing.
    if (e.text.trim() === "" || e.text === before) return;
    useUiStore.getState().editMessage(e.id, latest.current.chat.id, e.text).catch(log.failed("edit"));
  };

  const actions = useMemo<RowActions>(() => ({
    contextMenu(m: DbMessage, e: ReactMouseEvent) {
      e.preventDefault();
      const { myKey: me, texts: ts } = latest.current;
      setPickerFor(null);
      setMenu({
        id: m.id, x: e.clientX, y: e.clientY, own: m.sender_key === me, deleted: m.is_deleted,
        file: !m.is_deleted && FILE_CONTENT_TYPES.has(m.content_type), text: rowText(m, ts),
      });
    },
    react(m: DbMessage, emoji: string) {
      toggleReaction(m.id, emoji);
    },
    togglePicker(m: DbMessage) {
      keepPicker.current = true;
      window.setTimeout(() => {
        keepPicker.current = false;
      }, 0);
      setMenu(null);
      setPickerFor((cur) => (cur === m.id ? null : m.id));
    },
    jump(m: DbMessage) {
      if (m.reply_to !== null) latest.current.jumpTo(m.reply_to);
    },
    editChange(t: string) {
      setEditing((cur) => (cur ? { ...cur, text: t } : cur));
    },
    editSubmit: submitEdit,
    editCancel() {
      setEditing(null);
    },
  // Made once: everything is read through `latest`.
  }), []);

  return {
    menu, pickerFor, editing, actions, toggleReaction,
    closeMenu: () => setMenu(null),
    edit: (id: number, text: string) => setEditing({ id, text }),
    editLast() {
      const { messages, myKey, texts } = latest.current;
      const m = lastEditable(messages, myKey);
      if (m) setEditing({ id: m.id, text: texts[m.id] ?? m.plaintext ?? "" });
    },
    // A click anywhere closes the menu and the picker, but not the click that opened one.
    windowClick() {
      if (keepPicker.current) {
        keepPicker.current = false;
        return;
      }
      setMenu(null);
      setPickerFor(null);
    },
    reset() {
      setMenu(null);
      setPickerFor(null);
      setEditing(null);
    },
  };
}
