// The video grid: the own tile, one tile per remote stream, and an initial for every other
// participant who sends nothing yet (or sends sound only, which still plays).
import { useEffect, useRef } from "react";
import { gridColumns, initialOf, participantLabel, type Participant } from "./participants";

// A player element that plays `stream`; `what` names it in the warning when it will not.
function usePlaying<T extends HTMLMediaElement>(stream: MediaStream, what: string) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (el.srcObject !== stream) el.srcObject = stream;
    void el.play().catch((e: unknown) => console.warn(`meeting: ${what} does not play`, e));
  }, [stream, what]);
  return ref;
}

function StreamVideo({ stream, muted, className }: { stream: MediaStream; muted: boolean; className?: string }) {
  const ref = usePlaying<HTMLVideoElement>(stream, "video");
  return <video ref={ref} className={className} autoPlay playsInline muted={muted} />;
}

function StreamAudio({ stream }: { stream: MediaStream }) {
  const ref = usePlaying<HTMLAudioElement>(stream, "sound");
  return <audio ref={ref} autoPlay />;
}

export interface TilesProps {
  ownPk: string;
  participants: Participant[];
  // The camera, or the screen while sharing; none shows a dark tile.
  ownVideo: MediaStream | null;
  sharing: boolean;
  handUp: boolean;
  hands: ReadonlySet<string>;
  remote: Map<string, MediaStream>;
  states: Map<string, RTCPeerConnectionState>;
}

export function MeetingTiles({ ownPk, participants, ownVideo, sharing, handUp, hands, remote, states }: TilesProps) {
  const others = participants.filter((p) => p.user_pk !== ownPk);
  // Streams of keys that left the list stay out: their connection is being closed.
  const streams = others.filter((p) => remote.has(p.user_pk));
  const silent = others.filter((p) => !remote.has(p.user_pk));
  const hand = (pk: string) => (hands.has(pk) ? " ✋" : "");
  const columns = gridColumns(remote.size);

  return (
    <div className="meeting-grid" data-testid="meeting-grid" data-columns={columns}
      style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
      <div className="meeting-tile own" data-testid="meeting-own-tile">
        {ownVideo && <StreamVideo stream={ownVideo} muted className={sharing ? "screen" : "camera"} />}
        <span className="meeting-tile-label">{`Вы${sharing ? " 🖥️" : ""}${handUp ? " ✋" : ""}`}</span>
      </div>
      {streams.map((p) => {
        const stream = remote.get(p.user_pk)!;
        const hasVideo = stream.getVideoTracks().length > 0;
        return (
          <div key={p.user_pk} className="meeting-tile remote" data-testid="meeting-remote-tile"
            data-pk={p.user_pk} data-state={states.get(p.user_pk) ?? "new"}>
            {hasVideo ? <StreamVideo stream={stream} muted={false} /> : (
              <>
                <StreamAudio stream={stream} />
                <span className="meeting-initial">{initialOf(p.nickname)}</span>
              </>
            )}
            <span className="meeting-tile-label">{participantLabel(participants, p.user_pk) + hand(p.user_pk)}</span>
          </div>
        );
      })}
      {silent.map((p) => (
        <div key={p.user_pk} className="meeting-tile waiting" data-testid="meeting-waiting-tile"
          data-pk={p.user_pk} data-state={states.get(p.user_pk) ?? "none"}>
          <span className="meeting-initial">{initialOf(p.nickname)}</span>
          <span className="meeting-tile-label">{participantLabel(participants, p.user_pk) + hand(p.user_pk)}</span>
        </div>
      ))}
    </div>
  );
}
