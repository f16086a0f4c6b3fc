// The picture of a video call (the peer large, oneself small and silent in the corner), or
// for a voice call just an invisible player for the peer's sound.
import { useEffect, useRef } from "react";

function useStream<T extends HTMLMediaElement>(stream: MediaStream | null) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.srcObject = stream;
    if (stream) el.play().catch(() => undefined);
  }, [stream]);
  return ref;
}

export function MediaView({ video, local, remote }: {
  video: boolean;
  local: MediaStream | null;
  remote: MediaStream | null;
}) {
  const remoteVideo = useStream<HTMLVideoElement>(video ? remote : null);
  const localVideo = useStream<HTMLVideoElement>(video ? local : null);
  const remoteAudio = useStream<HTMLAudioElement>(video ? null : remote);
  if (!video) return <audio ref={remoteAudio} autoPlay className="call-audio" data-testid="call-remote-audio" />;
  return (
    <div className="call-video" data-testid="call-video">
      <video ref={remoteVideo} autoPlay playsInline className="call-video-remote" data-testid="call-remote-video" />
      <video ref={localVideo} autoPlay playsInline muted className="call-video-local" data-testid="call-local-video"
        hidden={!local} />
    </div>
  );
}
