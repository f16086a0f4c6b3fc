// Voice messages: the microphone is asked for only when the user presses record, and its
// tracks are stopped as soon as the recording ends, is cancelled or the view goes away, so
// the system's "microphone in use" mark never outlives the button.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../api/core";
import { alertText } from "../../common/safety";
import { sendBlob } from "./files";
import { MIN_VOICE_BYTES, NO_MICROPHONE, NO_RECORDING, pickVoiceFormat, voiceFileName } from "./rules";

const TIMESLICE_MS = 200;
const TICK_MS = 1000;

interface Session {
  recorder: MediaRecorder;
  stream: MediaStream;
  timer: number;
  // Set when the recording is thrown away rather than sent (chat change, view gone).
  discard: boolean;
}

function stopTracks(stream: MediaStream): void {
  for (const t of stream.getTracks()) {
    try {
      t.stop();
    } catch {
      /* already ended */
    }
  }
}

export interface VoiceRecorder {
  recording: boolean;
  seconds: number;
  // Starts recording for the peer, or stops and sends the running recording.
  toggle: (recipientPk: string) => void;
  // Ends a running (or starting) recording without sending it.
  cancel: () => void;
}

export function useVoiceRecorder(): VoiceRecorder {
  const [recording, setRecording] = useState(false);
  const [seconds, setSeconds] = useState(0);
  const session = useRef<Session | null>(null);
  // Bumped by cancel: a microphone grant that arrives for an older press is handed back.
  const generation = useRef(0);
  const starting = useRef(false);

  const finish = useCallback((discard: boolean) => {
    const s = session.current;
    if (!s) return;
    session.current = null;
    s.discard = discard;
    window.clearInterval(s.timer);
    setRecording(false);
    setSeconds(0);
    // A recording thrown away needs no last chunk: the microphone goes at once.
    if (discard) stopTracks(s.stream);
    try {
      if (s.recorder.state !== "inactive") s.recorder.stop();
      else stopTracks(s.stream);
    } catch {
      stopTracks(s.stream);
    }
  }, []);

  const start = useCallback(async (recipientPk: string) => {
    if (starting.current || session.current) return;
    starting.current = true;
    const gen = generation.current;
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (e) {
      starting.current = false;
      console.warn("[voice] microphone:", errorText(e));
      if (gen === generation.current) alertText(NO_MICROPHONE);
      return;
    }
    starting.current = false;
    if (gen !== generation.current) {
      stopTracks(stream);
      return;
    }

    const format = pickVoiceFormat(
      typeof MediaRecorder !== "undefined" && typeof MediaRecorder.isTypeSupported === "function"
        ? (t) => MediaRecorder.isTypeSupported(t)
        : undefined,
    );
    let recorder: MediaRecorder;
    try {
      // Without a format the recorder is left to its own default: no mimeType option at all.
      recorder = format ? new MediaRecorder(stream, { mimeType: format }) : new MediaRecorder(stream);
    } catch (e) {
      stopTracks(stream);
      console.warn("[voice] recorder:", errorText(e));
      alertText(NO_RECORDING);
      return;
    }

    const chunks: Blob[] = [];
    const s: Session = { recorder, stream, timer: 0, discard: false };
    recorder.ondataavailable = (ev: BlobEvent) => {
      if (ev.data && ev.data.size > 0) chunks.push(ev.data);
    };
    // A recorder that fails once started (the window's program-side recorder cannot open the
    // microphone, or loses it) ends the recording; what it gathered may be broken, so nothing
    // is sent, and the user hears why.
    recorder.onerror = () => {
      if (s.discard) return;
      console.warn("[voice] recorder failed");
      if (session.current === s) finish(true);
      else s.discard = true;
      alertText(NO_RECORDING);
    };
    recorder.onstop = () => {
      stopTracks(stream);
      if (s.discard) return;
      const type = format ?? (recorder.mimeType || chunks[0]?.type || "");
      const blob = new Blob(chunks, type ? { type } : {});
      if (blob.size < MIN_VOICE_BYTES) return;
      sendBlob(recipientPk, voiceFileName(type, Date.now()), type, blob).catch((e: unknown) =>
        console.warn("[voice] send_file:", errorText(e)),
      );
    };
    try {
      recorder.start(TIMESLICE_MS);
    } catch (e) {
      stopTracks(stream);
      console.warn("[voice] start:", errorText(e));
      alertText(NO_RECORDING);
      return;
    }
    s.timer = window.setInterval(() => setSeconds((n) => n + 1), TICK_MS);
    session.current = s;
    setSeconds(0);
    setRecording(true);
  }, [finish]);

  const toggle = useCallback((recipientPk: string) => {
    if (session.current) finish(false);
    else void start(recipientPk);
  }, [finish, start]);

  const cancel = useCallback(() => {
    generation.current += 1;
    finish(true);
  }, [finish]);

  useEffect(() => () => {
    generation.current += 1;
    finish(true);
  }, [finish]);

  return { recording, seconds, toggle, cancel };
}
