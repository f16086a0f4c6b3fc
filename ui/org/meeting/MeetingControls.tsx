// The reaction bar and the row of round controls under the grid.
import { REACTIONS } from "./participants";

interface ControlProps {
  icon: string;
  title: string;
  // The name read out, where the title alone says too little ("Выключить" what?).
  label?: string;
  tone?: "idle" | "active" | "hand" | "end";
  // A switch (microphone, camera, screen, hand, panels) tells whether it is on.
  toggle?: boolean;
  onClick(): void;
  dot?: boolean;
}

function Control({ icon, title, label, tone = "idle", toggle, onClick, dot }: ControlProps) {
  return (
    <button type="button" className={`meeting-control ${tone}`} title={title} aria-label={label ?? title}
      aria-pressed={toggle ? tone === "active" || tone === "hand" : undefined} onClick={onClick}>
      {icon}
      {dot && <span className="meeting-control-dot" data-testid="meeting-chat-dot" />}
    </button>
  );
}

export function ReactionBar({ onReact }: { onReact(emoji: string): void }) {
  return (
    <div className="meeting-reactions" role="group" aria-label="Реакции">
      {REACTIONS.map((e) => (
        <button key={e} type="button" className="meeting-reaction" title={e} onClick={() => onReact(e)}>{e}</button>
      ))}
    </div>
  );
}

export interface ControlsProps {
  micMuted: boolean;
  cameraOff: boolean;
  sharing: boolean;
  handUp: boolean;
  panel: "chat" | "notes" | null;
  unreadChat: boolean;
  isCreator: boolean;
  onMic(): void;
  onCamera(): void;
  onScreen(): void;
  onHand(): void;
  onPanel(panel: "chat" | "notes"): void;
  onTask(): void;
  onEnd(): void;
  onLeave(): void;
}

export function MeetingControls(p: ControlsProps) {
  return (
    <div className="meeting-controls" data-testid="meeting-controls">
      <Control icon={p.micMuted ? "🔇" : "🎤"} title={p.micMuted ? "Включить микрофон" : "Выключить"}
        label={p.micMuted ? "Включить микрофон" : "Выключить микрофон"} toggle
        tone={p.micMuted ? "active" : "idle"} onClick={p.onMic} />
      <Control icon={p.cameraOff ? "📷" : "📹"} title={p.cameraOff ? "Включить камеру" : "Выключить"}
        label={p.cameraOff ? "Включить камеру" : "Выключить камеру"} toggle
        tone={p.cameraOff ? "active" : "idle"} onClick={p.onCamera} />
      <Control icon="🖥️" title={p.sharing ? "Остановить экран" : "Показать экран"} toggle
        tone={p.sharing ? "active" : "idle"} onClick={p.onScreen} />
      <Control icon="✋" title={p.handUp ? "Опустить руку" : "Поднять руку"} toggle
        tone={p.handUp ? "hand" : "idle"} onClick={p.onHand} />
      <Control icon="💬" title="Чат встречи" tone={p.panel === "chat" ? "active" : "idle"} toggle
        onClick={() => p.onPanel("chat")} dot={p.panel !== "chat" && p.unreadChat} />
      <Control icon="📝" title="Заметки встречи" tone={p.panel === "notes" ? "active" : "idle"} toggle
        onClick={() => p.onPanel("notes")} />
      <Control icon="✅" title="Создать задачу из встречи" onClick={p.onTask} />
      {p.isCreator && <Control icon="⏹️" title="Завершить для всех" tone="end" onClick={p.onEnd} />}
      <Control icon="📵" title="Покинуть" tone="end" onClick={p.onLeave} />
    </div>
  );
}
