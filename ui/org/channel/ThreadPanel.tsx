// The open thread, beside the channel's messages: the message it started from, its replies
// (oldest first) and a composer that answers in the thread.
import { useEffect, useMemo, useRef, useState } from "react";
import { selectThreadMessages, useUiStore } from "../../store";
import type { OrgMessage as OrgMessageRecord } from "../../store/records";
import { sendProblem, withUnsent } from "./ChannelComposer";
import { OrgMessage, type MessageActions } from "./OrgMessage";
import { inComposition } from "../composing";

interface ThreadPanelProps {
  orgId: string;
  channelId: string;
  root: OrgMessageRecord;
  myPk: string;
  actions: MessageActions;
}

const time = (m: OrgMessageRecord) => {
  const t = Date.parse(typeof m.created_at === "string" ? m.created_at : "");
  return Number.isNaN(t) ? 0 : t;
};

export function ThreadPanel({ orgId, channelId, root, myPk, actions }: ThreadPanelProps) {
  const replies = useUiStore(selectThreadMessages);
  const setActiveThread = useUiStore((s) => s.setActiveThread);
  const sendThreadMessage = useUiStore((s) => s.sendThreadMessage);
  const [draft, setDraft] = useState("");
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);

  // The server's order is not promised: replies are shown by their times, ties as listed.
  const ordered = useMemo(() => replies
    .filter((m) => typeof m === "object" && m !== null && (typeof m.id === "string" || typeof m.id === "number"))
    .map((m, i) => ({ m, i }))
    .sort((a, b) => time(a.m) - time(b.m) || a.i - b.i)
    .map((x) => x.m), [replies]);

  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTo({ top: el.scrollHeight });
  }, [ordered.length]);

  const send = async () => {
    const content = draft.trim();
    if (content === "" || sending) return;
    setDraft("");
    setSending(true);
    setFailure(null);
    const problem = await sendProblem(() => sendThreadMessage(orgId, channelId, String(root.id), content));
    setSending(false);
    if (problem !== null) {
      console.warn("sendThreadMessage failed:", problem);
      setDraft(withUnsent(content));
      setFailure(problem);
    }
  };

  return (
    <aside className="oc-thread" data-testid="thread-panel" aria-label="Тред">
      <div className="oc-thread-head">
        <span>💬 Тред</span>
        <button type="button" className="oc-icon-btn" title="Закрыть тред" aria-label="Закрыть тред"
          onClick={() => setActiveThread(null)}>✕</button>
      </div>
      <div className="oc-thread-list" ref={list}>
        <div className="oc-thread-root">
          <OrgMessage message={root} myPk={myPk} actions={actions} inThread />
        </div>
        <div className="oc-thread-count">{ordered.length === 0 ? "Ответов пока нет." : `Ответов: ${ordered.length}`}</div>
        {ordered.map((m) => <OrgMessage key={String(m.id)} message={m} myPk={myPk} actions={actions} inThread />)}
      </div>
      <div className="oc-thread-composer">
        {failure !== null ? (
          <div className="error-box oc-send-failure" role="alert">{`Сообщение не отправлено: ${failure}`}</div>
        ) : null}
        <div className="oc-composer">
          <textarea className="oc-input-area" rows={1} value={draft} placeholder="Ответить в треде..."
            data-testid="thread-composer"
            onChange={(e) => {
              setDraft(e.target.value);
              setFailure(null);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey && !inComposition(e)) {
                e.preventDefault();
                void send();
              }
            }} />
          <button type="button" className="oc-send" aria-label="Ответить в треде" title="Ответить в треде"
            disabled={draft.trim() === "" || sending} onClick={() => void send()}>↑</button>
        </div>
      </div>
    </aside>
  );
}
