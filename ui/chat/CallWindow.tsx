// The call overlay: one voice or video call from the invitation (or the ringing) to the
// end. The chat view opens it for an outgoing call, the frame for an incoming one; either
// removes it when onEnd is called. It cannot be dismissed by a click outside or by Escape:
// ending a call is always an explicit "Завершить" or "Отклонить", so the peer is told.
import "../styles/call.css";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { invoke, listen } from "../api/core";
import { avatarColor } from "../common/avatar";
import { LetterAvatar } from "../common/LetterAvatar";
import { setCallLive } from "./call/busy";
import { callPeer, statusText, type CallType, type IncomingCallInfo } from "./call/callModel";
import { CallControls } from "./call/CallControls";
import { iceServers } from "../common/media/iceServers";
import { browserDeps, CallSession, initialView, type CallView } from "./call/session";
import { MediaView } from "./call/MediaView";

export type { IncomingCallInfo };

export interface CallWindowProps {
  toPk?: string;
  toName?: string;
  callType?: CallType;
  incomingCall?: IncomingCallInfo | null;
  onEnd: () => void;
}

const noWatch = () => () => undefined;

export function CallWindow(props: CallWindowProps) {
  // The call is fixed when the window opens; later changes of the props do not redirect it.
  const [peer] = useState(() => callPeer(props));
  const [offer] = useState(() => props.incomingCall?.offer ?? null);
  const onEnd = useRef(props.onEnd);
  onEnd.current = props.onEnd;

  const [session, setSession] = useState<CallSession | null>(null);
  useEffect(() => {
    const s = new CallSession(peer, offer, browserDeps(invoke, listen, iceServers("call")), () => onEnd.current());
    setSession(s);
    s.open();
    return () => s.dispose();
  }, [peer, offer]);

  const [initial] = useState<CallView>(() => initialView(peer));
  const watch = useMemo(() => (session ? (fn: () => void) => session.watch(fn) : noWatch), [session]);
  const view = useSyncExternalStore(watch, () => (session ? session.view() : initial));

  // While this call is ringing or running, another invitation does not take its place.
  const token = useRef({});
  useEffect(() => {
    setCallLive(token.current, view.phase !== "ended");
  }, [view.phase]);
  useEffect(() => {
    const t = token.current;
    return () => setCallLive(t, false);
  }, []);

  const video = peer.callType === "video";
  return (
    <div className="call-overlay" data-testid="call-overlay">
      <div className="call-window" role="dialog" aria-modal="true" aria-label="Звонок"
        data-testid="call-window" data-phase={view.phase} data-call-type={peer.callType}>
        <MediaView video={video} local={view.local} remote={view.remote} />
        <div className="call-peer">
          <LetterAvatar name={peer.name} color={avatarColor(peer.peerKey)} size={64} className="call-avatar" />
          <div className="call-name" data-testid="call-name">{peer.name}</div>
          <div className="call-status" data-testid="call-status">{statusText(view.phase, peer.callType, view.elapsed, view.connected)}</div>
          {view.error ? <div className="call-error" role="alert" data-testid="call-error">{view.error}</div> : null}
        </div>
        <CallControls
          phase={view.phase}
          video={video}
          muted={view.muted}
          cameraOff={view.cameraOff}
          onAccept={() => session?.accept()}
          onDecline={() => session?.decline()}
          onMute={() => session?.toggleMute()}
          onCamera={() => session?.toggleCamera()}
          onHangUp={() => session?.hangUp()}
        />
      </div>
    </div>
  );
}
