// The cards of the structured message texts. Titles, names and notes are text nodes; only
// an announcement's body goes through the message renderer.
import { renderMarkdown } from "../../common/markdown";
import { votesLabel } from "../../common/polls";
import { tallyPoll, type Announcement, type Kudos, type Poll } from "./cards";
import type { ReactionCount } from "../../common/conversation/reactions";

export function AnnouncementCard({ card }: { card: Announcement }) {
  return (
    <div className="oc-card oc-announce" data-testid="announce-card">
      <div className="oc-card-label">📢 Объявление</div>
      <div className="oc-announce-title">{card.title}</div>
      {card.body !== "" ? <div className="oc-announce-body oc-text">{renderMarkdown(card.body)}</div> : null}
    </div>
  );
}

export function KudosCard({ card, senderName }: { card: Kudos; senderName: string }) {
  return (
    <div className="oc-card oc-kudos" data-testid="kudos-card">
      <div className="oc-kudos-line">
        <span className="oc-kudos-medal" aria-hidden="true">🏅</span>
        <span>
          <span className="oc-kudos-from">{senderName}</span>
          {" отмечает "}
          <span className="oc-kudos-to">{card.recipient}</span>
        </span>
      </div>
      {card.note !== "" ? <div className="oc-kudos-note">{card.note}</div> : null}
    </div>
  );
}

interface PollCardProps {
  card: Poll;
  reactions: readonly ReactionCount[];
  onVote: (emoji: string) => void;
}

export function OrgPollCard({ card, reactions, onVote }: PollCardProps) {
  const tally = tallyPoll(card, reactions);
  return (
    <div className="oc-card oc-poll" data-testid="poll-card">
      <div className="oc-card-label">📊 Опрос</div>
      <div className="oc-poll-question">{card.question}</div>
      <div className="oc-poll-options">
        {tally.options.map((o, i) => (
          <button key={i} type="button" className={o.mine ? "oc-poll-option oc-poll-mine" : "oc-poll-option"}
            disabled={o.emoji === null} data-testid="poll-option"
            onClick={() => {
              if (o.emoji !== null) onVote(o.emoji);
            }}>
            <span className="oc-poll-fill" style={{ width: `${o.percent}%` }} />
            <span className="oc-poll-emoji" aria-hidden="true">{o.emoji ?? ""}</span>
            <span className="oc-poll-text">{o.mine ? `✓ ${o.text}` : o.text}</span>
            <span className="oc-poll-share">{`${o.percent}%`}</span>
          </button>
        ))}
      </div>
      <div className="oc-poll-footer" data-testid="poll-footer">{votesLabel(tally.total)}</div>
    </div>
  );
}
