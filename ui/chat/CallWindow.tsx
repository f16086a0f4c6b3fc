// The call overlay: one voice or video call from the invitation (or the ringing) to the
// end. The chat view opens it for an outgoing call, the frame for an incoming one; either
// removes it when onEnd is called. It cannot be dismissed by a click outside or by Escape:
// ending a call is always an explicit "Завершить" or "Отклонить", so the peer is told.
import "../styles/call.css";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { call } from "../api/commands";
import { onEvent } from "../api/events";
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
  // The window is drawn before its call exists, and drawn with it only a moment after the
  // call is made: a press reaches the call through this reference, which holds it from the
  // moment it is made, and a press before that is kept for it.
  const current = useRef<CallSession | null>(null);
  const early = useRef<"accept" | "decline" | "hangUp" | null>(null);
  useEffect(() => {
    const s = new CallSession(peer, offer, browserDeps(call, onEvent, iceServers("call")), () => onEnd.current());
    current.current = s;
    setSession(s);
    s.open();
    if (early.current) s[early.current]();
    early.current = null;
    return () => {
      if (current.current === s) current.current = null;
      s.dispose();
    };
  }, [peer, offer]);
  const press = (action: "accept" | "decline" | "hangUp") => {
    if (current.current) current.current[action]();
    else early.current = action;
  };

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
          onAccept={() => press("accept")}
          onDecline={() => press("decline")}
          onMute={() => current.current?.toggleMute()}
          onCamera={() => current.current?.toggleCamera()}
          onHangUp={() => press("hangUp")}
        />
      </div>
    </div>
  );
}
