// A poll inside a message: the question, the options with their shares once answered, and
// the vote button while not.
import { useState } from "react";
import { errorText, invoke } from "../../api/core";
import { votesLabel } from "../../common/polls";
import { parsePoll, type Poll } from "./payload";

interface PollCardProps {
  poll: Poll;
  // Called with the poll the server returns after a vote.
  onVoted?: (poll: Poll) => void;
}

export function PollCard({ poll: given, onVoted }: PollCardProps) {
  const [voted, setVoted] = useState<{ from: Poll; poll: Poll } | null>(null);
  const [chosen, setChosen] = useState<number[]>([]);
  const [sending, setSending] = useState(false);
  // The server's answer stands until the message brings a different poll.
  const poll = voted && voted.from === given ? voted.poll : given;
  const answered = poll.my_votes.length > 0 || poll.is_closed;

  const choose = (i: number) => {
    if (answered) return;
    setChosen((c) => (poll.is_multiple ? (c.includes(i) ? c.filter((x) => x !== i) : [...c, i]) : [i]));
  };

  const vote = async () => {
    if (chosen.length === 0 || sending) return;
    setSending(true);
    try {
      const next = parsePoll(await invoke<unknown>("server_vote_poll", { pollId: poll.id, optionIndices: chosen }));
      if (next) {
        setVoted({ from: given, poll: next });
        setChosen([]);
        onVoted?.(next);
      } else {
        console.warn("[poll] the vote's answer is not a poll");
      }
    } catch (e) {
      console.warn("[poll] vote failed:", errorText(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="poll-card" data-testid="poll-card">
      <div className="poll-badge">{poll.is_closed ? "✅ Завершён" : "📊 Опрос"}</div>
      <div className="poll-question" dir="auto">{poll.question}</div>
      <div className="poll-options">
        {poll.options.map((o, i) => {
          const mine = poll.my_votes.includes(i);
          const share = poll.total_votes > 0 ? Math.round((o.vote_count / poll.total_votes) * 100) : 0;
          const marked = mine || chosen.includes(i);
          return (
            <button key={i} type="button" className={`poll-option${marked ? " marked" : ""}`}
              disabled={answered} aria-pressed={marked} data-testid="poll-option" onClick={() => choose(i)}>
              {answered ? <span className="poll-bar" style={{ width: `${share}%` }} /> : null}
              <span className="poll-option-text" dir="auto">{mine ? "✓ " : ""}{o.text}</span>
              {answered ? <span className="poll-share">{share}%</span> : null}
            </button>
          );
        })}
      </div>
      {!answered ? (
        <button type="button" className="poll-vote" disabled={chosen.length === 0 || sending} onClick={() => void vote()}>
          {sending ? "Голосование…" : "Проголосовать"}
        </button>
      ) : null}
      <div className="poll-footer">{votesLabel(poll.total_votes)}{poll.is_anonymous ? " · Анонимный" : ""}</div>
    </div>
  );
}
