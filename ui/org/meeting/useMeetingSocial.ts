// Raised hands, floating reactions and the chat of a meeting: what the user does shows at
// once, and goes to the others as a broadcast; what the others send comes back as the
// `org-meeting` event. Only the meeting's own events from its other participants count,
// and their reactions, names and texts are clamped here and drawn as text by the views.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  clampReaction, clampText, isOtherParticipant, MAX_CHAT_NAME, MAX_CHAT_TEXT, participantLabel, type Participant,
} from "./participants";

export interface FloatingReaction {
  id: number;
  emoji: string;
  fromPk: string;
}

export interface ChatLine {
  id: number;
  from_pk: string;
  from_name: string;
  text: string;
  time: number;
}

export const REACTION_MS = 2500;
const SCROLL_DELAY_MS = 50;
const MAX_CHAT_LINES = 500;
const MAX_FLOATING = 30;

export interface SocialOptions {
  meetingId: string;
  ownPk: string;
  ownName: string;
  participants: Participant[];
  broadcast(msgType: string, payload: Record<string, unknown>): Promise<void>;
  // Scrolls the chat to its end.
  scrollChat(): void;
}

export function useMeetingSocial(opts: SocialOptions) {
  const [handUp, setHandUp] = useState(false);
  // The raised hands of the other participants (the own one is handUp).
  const [hands, setHands] = useState<ReadonlySet<string>>(() => new Set());
  const [reactions, setReactions] = useState<FloatingReaction[]>([]);
  const [chat, setChat] = useState<ChatLine[]>([]);
  const nextId = useRef(1);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const latest = useRef(opts);
  latest.current = opts;

  useEffect(() => {
    const set = timers.current;
    return () => {
      for (const t of set) clearTimeout(t);
      set.clear();
    };
  }, []);

  const later = useCallback((fn: () => void, ms: number) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      fn();
    }, ms);
    timers.current.add(t);
  }, []);

  const showReaction = useCallback((emoji: string, fromPk: string) => {
    const id = nextId.current++;
    setReactions((list) => [...list, { id, emoji, fromPk }].slice(-MAX_FLOATING));
    later(() => setReactions((list) => list.filter((r) => r.id !== id)), REACTION_MS);
  }, [later]);

  const addLine = useCallback((line: Omit<ChatLine, "id" | "time">) => {
    const id = nextId.current++;
    setChat((list) => [...list, { ...line, id, time: Date.now() }].slice(-MAX_CHAT_LINES));
    later(() => latest.current.scrollChat(), SCROLL_DELAY_MS);
  }, [later]);

  const onBroadcast = useCallback((event: unknown) => {
    if (typeof event !== "object" || event === null) return;
    const { type, payload } = event as { type?: unknown; payload?: unknown };
    if (typeof payload !== "object" || payload === null) return;
    const p = payload as Record<string, unknown>;
    const { meetingId, ownPk, participants } = latest.current;
    if (p.meeting_id !== meetingId || !isOtherParticipant(participants, p.from_pk, ownPk)) return;
    const from = p.from_pk;
    if (type === "org_meeting_hand") {
      const raised = p.raised === true;
      setHands((s) => {
        if (s.has(from) === raised) return s;
        const next = new Set(s);
        if (raised) next.add(from);
        else next.delete(from);
        return next;
      });
    } else if (type === "org_meeting_reaction") {
      const emoji = clampReaction(p.emoji);
      if (emoji) showReaction(emoji, from);
    } else if (type === "org_meeting_chat") {
      const text = clampText(p.text, MAX_CHAT_TEXT);
      if (!text.trim()) return;
      // The line is the sender's: the key is the one the server vouches for, and the name the
      // one the participant list has for that key, not a name the sender chose to put in.
      addLine({ from_pk: from, from_name: clampText(participantLabel(participants, from), MAX_CHAT_NAME), text });
    }
  }, [addLine, showReaction]);

  const send = useCallback((msgType: string, payload: Record<string, unknown>) => {
    void latest.current.broadcast(msgType, payload).catch((e: unknown) => console.warn(`meeting: ${msgType} not sent`, e));
  }, []);

  const toggleHand = useCallback(() => {
    const raised = !handUp;
    setHandUp(raised);
    send("org_meeting_hand", { raised });
  }, [handUp, send]);

  const react = useCallback((emoji: string) => {
    showReaction(emoji, latest.current.ownPk);
    send("org_meeting_reaction", { emoji });
  }, [send, showReaction]);

  const sendChat = useCallback((raw: string) => {
    const text = raw.trim();
    if (!text) return;
    const { ownPk, ownName } = latest.current;
    addLine({ from_pk: ownPk, from_name: ownName, text });
    send("org_meeting_chat", { text, from_pk: ownPk, from_name: ownName });
  }, [addLine, send]);

  return { handUp, hands, reactions, chat, onBroadcast, toggleHand, react, sendChat };
}
