// A channel's round avatar: the first letter of its name on the accent colour (channels the
// user runs) or on a quiet one. The channel's `avatar_url` is never loaded: it may point at
// any host its owner picks, and fetching it would tell that host who reads the channel.
import { LetterAvatar } from "../../common/LetterAvatar";
import type { Channel } from "../../store/records";
import { channelName } from "./rules";

export function ChannelAvatar({ channel, size, plain = false }: { channel: Channel; size: number; plain?: boolean }) {
  return (
    <LetterAvatar name={channelName(channel)} picture={null} size={size}
      color={plain ? "var(--bg-tertiary)" : "var(--accent)"}
      className={plain ? "ch-avatar ch-avatar-plain" : "ch-avatar"} testId="channel-avatar" />
  );
}

// The 12-pixel check mark of a channel the server has verified.
export function VerifiedMark() {
  return (
    <svg className="ch-verified" width="12" height="12" viewBox="0 0 12 12" role="img" aria-label="Проверенный канал">
      <circle cx="6" cy="6" r="6" fill="#3b9ddd" />
      <path d="M3.3 6.2 5.1 8 8.8 4.2" fill="none" stroke="#fff" strokeWidth="1.5" strokeLinecap="round"
        strokeLinejoin="round" />
    </svg>
  );
}
