// The round buttons under the call: accept and decline while it rings, otherwise the
// microphone, the camera (video calls) and the hang-up.
import type { CallPhase } from "./callModel";
import { TEXT } from "./callModel";

interface Props {
  phase: CallPhase;
  video: boolean;
  muted: boolean;
  cameraOff: boolean;
  onAccept(): void;
  onDecline(): void;
  onMute(): void;
  onCamera(): void;
  onHangUp(): void;
}

function RoundButton({ icon, title, tone, onClick, pressed }: {
  icon: string;
  title: string;
  tone: "accept" | "end" | "plain" | "on";
  onClick(): void;
  pressed?: boolean;
}) {
  return (
    <button type="button" className={`call-btn call-btn-${tone}`} title={title} aria-label={title}
      aria-pressed={pressed} onClick={onClick}>
      <span aria-hidden="true">{icon}</span>
    </button>
  );
}

export function CallControls({ phase, video, muted, cameraOff, onAccept, onDecline, onMute, onCamera, onHangUp }: Props) {
  if (phase === "incoming") {
    return (
      <div className="call-controls">
        <RoundButton icon="📞" title={TEXT.accept} tone="accept" onClick={onAccept} />
        <RoundButton icon="📵" title={TEXT.decline} tone="end" onClick={onDecline} />
      </div>
    );
  }
  return (
    <div className="call-controls">
      <RoundButton icon={muted ? "🔇" : "🎤"} title={muted ? TEXT.muteOff : TEXT.muteOn}
        tone={muted ? "on" : "plain"} pressed={muted} onClick={onMute} />
      {video ? (
        <RoundButton icon={cameraOff ? "📷" : "📹"} title={cameraOff ? TEXT.cameraOff : TEXT.cameraOn}
          tone={cameraOff ? "on" : "plain"} pressed={cameraOff} onClick={onCamera} />
      ) : null}
      <RoundButton icon="📵" title={TEXT.hangUp} tone="end" onClick={onHangUp} />
    </div>
  );
}
