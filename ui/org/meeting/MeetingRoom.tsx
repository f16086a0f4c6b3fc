// The video meeting of an organisation channel, as a movable room over the whole page: a
// full mesh of connections to the other participants, screen sharing, raised hands,
// reactions, the meeting's chat, private notes and a task for the channel's board.
import {
  useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject,
} from "react";
import type { ServerObject } from "../../store/records";
import { useUiStore } from "../../store";
import { MeetingChat } from "./MeetingChat";
import { MeetingControls, ReactionBar } from "./MeetingControls";
import { MeetingNotes } from "./MeetingNotes";
import { MeetingTaskDialog, type TaskDraft } from "./MeetingTaskDialog";
import { MeetingTiles } from "./MeetingTiles";
import { participantLabel, readParticipants } from "./participants";
import { clampCentre, type Point } from "./position";
import { useMeetingMedia } from "./useMeetingMedia";
import { useMeetingSocial } from "./useMeetingSocial";
import "../../styles/meeting.css";

// The frame's window event for the Escape key.
const ESCAPE_EVENT = "tarnik:escape";

// Where the window's engine cannot carry video and sound, the room says so once.
export const NO_ENGINE_TEXT = "Видео и звук здесь недоступны: в этом окне нет WebRTC. Чат, заметки и реакции работают.";

export interface MeetingRoomProps {
  meeting: ServerObject;
  onLeave: () => void;
}

// The room moves with the pointer while its header is held, but never past the window's
// edges: its header and "✕" stay within reach.
function useDrag(room: RefObject<HTMLElement | null>) {
  const [pos, setPos] = useState(() => ({ x: window.innerWidth / 2, y: window.innerHeight / 2 }));
  const inside = useCallback((p: Point): Point => {
    const rect = room.current?.getBoundingClientRect();
    if (!rect) return p;
    return clampCentre(p, rect, { width: window.innerWidth, height: window.innerHeight });
  }, [room]);
  // A smaller window pulls the room back in.
  useEffect(() => {
    const onResize = () => setPos((p) => inside(p));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [inside]);
  const onMouseDown = useCallback((e: ReactMouseEvent) => {
    if (e.button !== 0 || (e.target as Element).closest("button")) return;
    e.preventDefault();
    let last = { x: e.clientX, y: e.clientY };
    const move = (ev: MouseEvent) => {
      const dx = ev.clientX - last.x;
      const dy = ev.clientY - last.y;
      last = { x: ev.clientX, y: ev.clientY };
      setPos((p) => inside({ x: p.x + dx, y: p.y + dy }));
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  }, [inside]);
  return { pos, onMouseDown };
}

export function MeetingRoom({ meeting, onLeave }: MeetingRoomProps) {
  const meetingId = meeting.id;
  const channelId = typeof meeting.channel_id === "string" ? meeting.channel_id : "";
  const ownPk = useUiStore((s) => s.identity?.public_key ?? "");
  const orgId = useUiStore((s) => s.activeOrg?.id ?? (typeof meeting.org_id === "string" ? meeting.org_id : ""));
  const participants = useMemo(() => readParticipants(meeting), [meeting]);
  const isCreator = ownPk !== "" && meeting.created_by === ownPk;
  const ownName = participantLabel(participants, ownPk);

  const [panel, setPanel] = useState<"chat" | "notes" | null>(null);
  const [taskOpen, setTaskOpen] = useState(false);
  const [closing, setClosing] = useState(false);
  const chatList = useRef<HTMLDivElement>(null);
  const roomRef = useRef<HTMLElement>(null);
  const { pos, onMouseDown } = useDrag(roomRef);

  const social = useMeetingSocial({
    meetingId,
    ownPk,
    ownName,
    participants,
    broadcast: (msgType, payload) => useUiStore.getState().sendMeetingBroadcast(orgId, meetingId, msgType, payload),
    scrollChat: () => {
      const el = chatList.current;
      if (el) el.scrollTop = el.scrollHeight;
    },
  });

  const media = useMeetingMedia({
    meetingId,
    ownPk,
    participants,
    sendSignal: (type, toPk, data) => useUiStore.getState().sendMeetingSignal(orgId, meetingId, type, toPk, data),
    onBroadcast: social.onBroadcast,
  });

  const finish = async (how: "leave" | "end") => {
    if (closing) return;
    setClosing(true);
    try {
      const s = useUiStore.getState();
      await (how === "end" ? s.endMeeting(orgId, meetingId) : s.leaveMeeting(orgId, meetingId));
      onLeave();
    } catch (e) {
      console.warn(`meeting: ${how} failed`, e);
      setClosing(false);
    }
  };

  // Escape leaves the room as "✕" does; an open task dialog takes the press for itself.
  const escape = useRef<() => void>(() => undefined);
  escape.current = () => {
    if (!taskOpen) void finish("leave");
  };
  useEffect(() => {
    const onEscape = () => escape.current();
    window.addEventListener(ESCAPE_EVENT, onEscape);
    return () => window.removeEventListener(ESCAPE_EVENT, onEscape);
  }, []);

  const createTask = (task: TaskDraft) => useUiStore.getState().createOrgTask(orgId, channelId, task);

  const sharing = media.screen !== null;
  const reactionName = (pk: string) => (pk === ownPk ? "Вы" : participantLabel(participants, pk, 6));

  return (
    <div className="meeting-overlay" data-testid="meeting-overlay">
      <section ref={roomRef} className="meeting-room" data-testid="meeting-room" aria-label="Видеоконференция"
        style={{ left: pos.x, top: pos.y }}>
        <header className="meeting-head" onMouseDown={onMouseDown} data-testid="meeting-head">
          <span className="meeting-title">📹 Видеоконференция</span>
          <span className="meeting-count" data-testid="meeting-count">{`${participants.length} участник(а)`}</span>
          <button type="button" className="meeting-close" title="Закрыть" onClick={() => void finish("leave")}>✕</button>
        </header>
        {media.canConnect ? null : (
          <p className="meeting-no-engine" role="status" data-testid="meeting-no-engine">{NO_ENGINE_TEXT}</p>
        )}
        <div className="meeting-body">
          <div className="meeting-main">
            <div className="meeting-stage">
              <MeetingTiles ownPk={ownPk} participants={participants}
                ownVideo={media.screen ?? (media.local && media.local.getVideoTracks().length > 0 ? media.local : null)}
                sharing={sharing} handUp={social.handUp} hands={social.hands}
                remote={media.remote} states={media.states} />
              <div className="meeting-floating" aria-live="polite">
                {social.reactions.map((r) => (
                  <div key={r.id} className="meeting-float" data-testid="meeting-reaction">
                    <span className="meeting-float-emoji">{r.emoji}</span>
                    <span className="meeting-float-name">{reactionName(r.fromPk)}</span>
                  </div>
                ))}
              </div>
            </div>
            <ReactionBar onReact={social.react} />
            <MeetingControls micMuted={media.micMuted} cameraOff={media.cameraOff} sharing={sharing}
              handUp={social.handUp} panel={panel} unreadChat={social.chat.length > 0} isCreator={isCreator}
              onMic={media.toggleMic} onCamera={media.toggleCamera} onScreen={() => void media.toggleScreen()}
              onHand={social.toggleHand} onPanel={(p) => setPanel((open) => (open === p ? null : p))}
              onTask={() => setTaskOpen(true)} onEnd={() => void finish("end")} onLeave={() => void finish("leave")} />
          </div>
          {panel === "chat" && (
            <MeetingChat lines={social.chat} ownPk={ownPk} listRef={chatList} onSend={social.sendChat}
              onClose={() => setPanel(null)} />
          )}
          {panel === "notes" && <MeetingNotes meetingId={meetingId} onClose={() => setPanel(null)} />}
        </div>
      </section>
      {taskOpen && <MeetingTaskDialog onCreate={createTask} onClose={() => setTaskOpen(false)} />}
    </div>
  );
}
