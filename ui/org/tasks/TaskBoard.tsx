// Stands in for the channel's task board until it is built.
import { ViewStub } from "../../frame/ViewStub";

export interface TaskBoardProps {
  orgId: string;
  channelId: string;
}

export function TaskBoard(_props: TaskBoardProps) {
  return <ViewStub name="task-board" title="Задачи" className="view-stub-fill" />;
}
