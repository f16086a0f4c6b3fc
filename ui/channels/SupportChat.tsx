// The user's conversation with the service's support staff. The layout keeps it mounted
// while hidden: it polls the history every few seconds all the same and tells the layout
// when an answer arrives that the user has not seen.
import "../styles/support.css";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { call } from "../api/commands";
import { errorText } from "../api/core";
import { SupportBubble } from "./support/SupportBubble";
import { StatusChip } from "./support/StatusChip";
import {
  lastStatus, POLL_MS, readHistory, sameEntries, SEND_FAILED, takeReplies, type SupportEntry,
} from "./support/rules";

export interface SupportChatProps {
  visible: boolean;
  onUnread: () => void;
}

export function SupportChat({ visible, onUnread }: SupportChatProps) {
  const [entries, setEntries] = useState<SupportEntry[]>([]);
  const [input, setInput] = useState("");
  const [loading, setLoading] = useState(true);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const seen = useRef<ReadonlySet<string>>(new Set());
  // Messages on their way: they stay on screen across polls until their send ends.
  const pending = useRef<SupportEntry[]>([]);
  // Answers are applied in the order the loads started; a slow older one is dropped.
  const started = useRef(0);
  const applied = useRef(0);
  const alive = useRef(false);
  const visibleNow = useRef(visible);
  const onUnreadNow = useRef(onUnread);
  useLayoutEffect(() => {
    visibleNow.current = visible;
    onUnreadNow.current = onUnread;
  });

  const show = useCallback((next: SupportEntry[]) => {
    setEntries((prev) => (sameEntries(prev, next) ? prev : next));
  }, []);

  const load = useCallback(async () => {
    const n = ++started.current;
    try {
      const raw = await call("get_support_history");
      if (!alive.current || n < applied.current) return;
      const history = readHistory(raw);
      if (!history) {
        console.warn("support load: the history is not a list");
        return;
      }
      applied.current = n;
      const { seen: next, unread } = takeReplies(seen.current, history.replyIds, visibleNow.current);
      seen.current = next;
      for (let i = 0; i < unread; i += 1) onUnreadNow.current();
      show([...history.entries, ...pending.current]);
    } catch (e) {
      console.warn("support load", errorText(e));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [show]);

  useEffect(() => {
    alive.current = true;
    seen.current = new Set();
    void load();
    const timer = window.setInterval(() => void load(), POLL_MS);
    return () => {
      alive.current = false;
      window.clearInterval(timer);
    };
  }, [load]);

  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = listRef.current;
    if (visible && el) el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [entries, visible]);

  const inputRef = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (visible && !sending) inputRef.current?.focus();
  }, [visible, sending]);

  const send = async () => {
    const text = input.trim();
    if (!text || sending) return;
    setError(null);
    const now = Date.now();
    const provisional: SupportEntry = { id: `tmp-${now}`, text, isUser: true, time: new Date(now).toISOString() };
    const drop = () => {
      pending.current = pending.current.filter((p) => p !== provisional);
    };
    pending.current = [...pending.current, provisional];
    setEntries((es) => [...es, provisional]);
    setInput("");
    setSending(true);
    try {
      await call("send_support_message", { message: text });
      drop();
    } catch (e) {
      drop();
      console.warn("support send", errorText(e));
      if (alive.current) {
        setEntries((es) => es.filter((x) => x.id !== provisional.id));
        // The text comes back to the input (which stayed locked meanwhile) for another try.
        setInput((now) => (now.trim() === "" ? text : now));
        setError(SEND_FAILED);
        setSending(false);
      }
      return;
    }
    await load();
    if (alive.current) setSending(false);
  };

  if (!visible) return null;

  const status = lastStatus(entries);
  return (
    <section className="support-chat" data-testid="support-chat" aria-label="Поддержка">
      <header className="support-header">
        <div className="support-avatar" aria-hidden="true">🛡</div>
        <div className="support-title">
          <div className="support-name">Поддержка</div>
          <div className="support-subtitle">Служба поддержки Тарник</div>
        </div>
        {status ? <StatusChip status={status} /> : null}
      </header>
      <div className="support-body" ref={listRef} data-testid="support-list">
        {loading ? (
          <div className="support-loading">Загрузка…</div>
        ) : entries.length === 0 ? (
          <div className="support-empty">
            <div className="support-empty-icon" aria-hidden="true">🛡️</div>
            <div className="support-empty-title">Служба поддержки</div>
            <div className="support-empty-text">
              Опишите вашу проблему — мы ответим как можно скорее.
              <br />
              Ответы приходят здесь же.
            </div>
          </div>
        ) : (
          entries.map((e) => <SupportBubble key={e.id} entry={e} />)
        )}
      </div>
      {error ? <div className="support-error" role="alert">{error}</div> : null}
      <div className="support-composer">
        <textarea
          ref={inputRef}
          className="support-input"
          rows={1}
          value={input}
          placeholder="Напишите сообщение…"
          aria-label="Сообщение в поддержку"
          disabled={sending}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button type="button" className="support-send" aria-label="Отправить" title="Отправить"
          disabled={sending || input.trim() === ""} onClick={() => void send()}>
          ↑
        </button>
      </div>
    </section>
  );
}
