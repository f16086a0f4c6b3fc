// The room's media and connections: the local camera and microphone (or the microphone
// alone, or nothing), the mesh of connections to the other participants, and the screen
// share that takes the camera's place in every video sender while it lasts.
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { listen } from "../../api/core";
import { partLog } from "../../common/log";
import { iceServers } from "../../common/media/iceServers";
import { MeetingMesh, type ConnectionEvents, type MeshConnection } from "./mesh";
import type { Participant } from "./participants";
import type { SignalType } from "./signalling";

export interface MeetingMediaOptions {
  meetingId: string;
  ownPk: string;
  participants: Participant[];
  sendSignal(type: SignalType, toPk: string, data: unknown): Promise<void>;
  // Called with each `org-meeting` event once the room listens.
  onBroadcast(event: unknown): void;
}

export interface MeetingMedia {
  // False where the page's engine has no WebRTC (a desktop window built without it): the
  // room keeps its chat, hands, reactions and notes, and asks for no camera.
  canConnect: boolean;
  local: MediaStream | null;
  screen: MediaStream | null;
  remote: Map<string, MediaStream>;
  states: Map<string, RTCPeerConnectionState>;
  micMuted: boolean;
  cameraOff: boolean;
  toggleMic(): void;
  toggleCamera(): void;
  toggleScreen(): Promise<void>;
}

const log = partLog("meeting");
const warn = log.warn;

function stopAll(stream: MediaStream | null): void {
  for (const t of stream?.getTracks() ?? []) t.stop();
}

async function askLocalMedia(): Promise<MediaStream | null> {
  const devices = navigator.mediaDevices;
  if (!devices?.getUserMedia) return null;
  try {
    return await devices.getUserMedia({ video: true, audio: true });
  } catch (e) {
    warn("camera and microphone refused", e);
  }
  try {
    return await devices.getUserMedia({ audio: true, video: false });
  } catch (e) {
    warn("microphone refused", e);
  }
  return null;
}

export function hasPeerConnections(): boolean {
  return typeof RTCPeerConnection === "function";
}

function connect(events: ConnectionEvents): MeshConnection {
  const pc = new RTCPeerConnection({ iceServers: iceServers("meeting") });
  pc.onicecandidate = (e) => {
    if (e.candidate) events.candidate(e.candidate.toJSON());
  };
  pc.ontrack = (e) => {
    if (e.streams[0]) events.track(e.streams[0]);
  };
  pc.onconnectionstatechange = () => events.state();
  return pc;
}

export function useMeetingMedia(opts: MeetingMediaOptions): MeetingMedia {
  const { meetingId, ownPk } = opts;
  const [local, setLocal] = useState<MediaStream | null>(null);
  const [screen, setScreen] = useState<MediaStream | null>(null);
  const [micMuted, setMicMuted] = useState(false);
  const [cameraOff, setCameraOff] = useState(false);
  const [, changed] = useReducer((n: number) => n + 1, 0);
  const mesh = useRef<MeetingMesh | null>(null);
  const localRef = useRef<MediaStream | null>(null);
  const screenRef = useRef<MediaStream | null>(null);
  const alive = useRef(false);
  // The latest props, for callbacks made once per room.
  const latest = useRef(opts);
  latest.current = opts;

  useEffect(() => {
    let gone = false;
    alive.current = true;
    const unlisten: (() => void)[] = [];
    if (!hasPeerConnections()) {
      unlisten.push(listen("org-meeting", (e) => latest.current.onBroadcast(e)));
      return () => {
        alive.current = false;
        for (const u of unlisten) u();
      };
    }
    const m = new MeetingMesh({
      ownPk,
      meetingId,
      connect,
      send: (type, toPk, data) => latest.current.sendSignal(type, toPk, data),
      changed,
      warn,
    });
    mesh.current = m;
    void askLocalMedia().then((stream) => {
      if (gone) {
        stopAll(stream);
        return;
      }
      localRef.current = stream;
      setLocal(stream);
      unlisten.push(listen("org-meeting-signal", (e) => m.handleSignal(e)));
      unlisten.push(listen("org-meeting", (e) => latest.current.onBroadcast(e)));
      m.start(stream, latest.current.participants);
    });
    return () => {
      gone = true;
      alive.current = false;
      for (const u of unlisten) u();
      m.close();
      mesh.current = null;
      stopAll(localRef.current);
      stopAll(screenRef.current);
      localRef.current = null;
      screenRef.current = null;
    };
  }, [meetingId, ownPk]);

  useEffect(() => {
    mesh.current?.setParticipants(opts.participants);
  }, [opts.participants]);

  const toggleMic = useCallback(() => {
    setMicMuted((muted) => {
      for (const t of localRef.current?.getAudioTracks() ?? []) t.enabled = muted;
      return !muted;
    });
  }, []);

  const toggleCamera = useCallback(() => {
    setCameraOff((off) => {
      for (const t of localRef.current?.getVideoTracks() ?? []) t.enabled = off;
      return !off;
    });
  }, []);

  const stopScreen = useCallback(() => {
    const shown = screenRef.current;
    if (!shown) return;
    screenRef.current = null;
    stopAll(shown);
    setScreen(null);
    const camera = localRef.current?.getVideoTracks()[0] ?? null;
    void mesh.current?.replaceVideo(camera);
  }, []);

  const toggleScreen = useCallback(async () => {
    if (screenRef.current) {
      stopScreen();
      return;
    }
    let shown: MediaStream;
    try {
      shown = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: false });
    } catch (e) {
      warn("screen not shared", e);
      return;
    }
    const track = shown.getVideoTracks()[0];
    if (!alive.current || !track || screenRef.current) {
      stopAll(shown);
      return;
    }
    screenRef.current = shown;
    setScreen(shown);
    // The browser's own "stop sharing" ends the track without the room's button.
    track.addEventListener("ended", () => {
      if (screenRef.current === shown) stopScreen();
    });
    await mesh.current?.replaceVideo(track);
  }, [stopScreen]);

  const m = mesh.current;
  return {
    canConnect: hasPeerConnections(),
    local,
    screen,
    remote: m ? m.remoteStreams() : new Map(),
    states: m ? m.states() : new Map(),
    micMuted,
    cameraOff,
    toggleMic,
    toggleCamera,
    toggleScreen,
  };
}
