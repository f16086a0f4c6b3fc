// Stands in for the meeting room until it is built: it names the meeting and leaves through
// onLeave as the real room will.
import type { ServerObject } from "../../store/records";
import { DialogStub } from "../../frame/ViewStub";

export interface MeetingRoomProps {
  meeting: ServerObject;
  onLeave: () => void;
}

export function MeetingRoom({ onLeave }: MeetingRoomProps) {
  return <DialogStub name="meeting-room" title="Встреча" onClose={onLeave} />;
}
