// Stands in for the call overlay until calls are built: it names the caller and the kind of
// call, and closes through onEnd as the real window will.
import { DialogStub } from "../frame/ViewStub";

export interface IncomingCallInfo {
  fromPk: string;
  fromName: string;
  callType: "audio" | "video";
  offer: unknown;
}

export interface CallWindowProps {
  toPk?: string;
  toName?: string;
  callType?: "audio" | "video";
  incomingCall?: IncomingCallInfo | null;
  onEnd: () => void;
}

export function CallWindow({ toName, callType, incomingCall, onEnd }: CallWindowProps) {
  const name = incomingCall?.fromName || toName || "Контакт";
  const type = incomingCall?.callType ?? callType ?? "audio";
  return (
    <DialogStub name="call-window" title="Звонок" onClose={onEnd}>
      <p className="view-stub-detail" data-testid="call-name">{name}</p>
      <p className="view-stub-detail" data-testid="call-type">{type === "video" ? "Видеозвонок" : "Аудиозвонок"}</p>
    </DialogStub>
  );
}
