// Enter that confirms a word of an input method (the flag, or the key code 229 of older
// engines) must not send or save in any of the workspace's one-line forms; a plain Enter does.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, it, vi } from "vitest";
import { useUiStore } from "../store";
import { emptyPoll } from "../common/conversation/poll";
import { PollDialog } from "../common/conversation/PollDialog";
import { MeetingChat } from "./meeting/MeetingChat";
import { MeetingTaskDialog } from "./meeting/MeetingTaskDialog";
import { CreateOrJoinOrgDialog } from "./nav/CreateOrJoinOrgDialog";
import { NewOrgChannelDialog } from "./nav/NewOrgChannelDialog";
import { NewTeamDialog } from "./nav/NewTeamDialog";
import { TaskBoard } from "./tasks/TaskBoard";
import { expectEnterHeldDuringComposition } from "../common/testing/composition";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const noop = () => undefined;

// The channel's poll editor with its draft held as the view holds it.
function PollHost({ sent }: { sent: () => void }) {
  const [draft, setDraft] = useState({ ...emptyPoll(), question: "Когда?", options: ["сегодня", ""] });
  return <PollDialog look="channel" limits={{ maxOptions: 6 }} enterCreates draft={draft} onDraftChange={setDraft}
    onCreate={sent} onClose={noop} />;
}

// Each form: draws itself with a spy for its sending action, and names the input that sends.
const FORMS: [string, (sent: () => void) => HTMLElement][] = [
  ["new organisation", (sent) => {
    useUiStore.setState({ createOrg: vi.fn(async () => (sent(), null)) });
    render(<CreateOrJoinOrgDialog onClose={noop} onJoined={noop} />);
    return screen.getByTestId("org-dialog-input");
  }],
  ["joining an organisation", (sent) => {
    useUiStore.setState({ joinOrg: vi.fn(async () => (sent(), null)) });
    render(<CreateOrJoinOrgDialog onClose={noop} onJoined={noop} />);
    fireEvent.click(screen.getByRole("tab", { name: "Вступить" }));
    return screen.getByTestId("org-dialog-input");
  }],
  ["new team", (sent) => {
    useUiStore.setState({ createTeam: vi.fn(async () => (sent(), null)) });
    render(<NewTeamDialog orgId="o1" onClose={noop} onCreated={noop} />);
    return screen.getByPlaceholderText("Название");
  }],
  ["new channel", (sent) => {
    useUiStore.setState({ createOrgChannel: vi.fn(async () => (sent(), null)) });
    render(<NewOrgChannelDialog orgId="o1" teamId="t1" onClose={noop} onCreated={noop} />);
    return screen.getByPlaceholderText("Название");
  }],
  ["poll", (sent) => {
    render(<PollHost sent={sent} />);
    return screen.getByPlaceholderText("Вариант 2");
  }],
  ["new task", (sent) => {
    useUiStore.setState({ loadOrgTasks: async () => undefined, createOrgTask: vi.fn(async () => sent()) });
    render(<TaskBoard orgId="o1" channelId="c1" />);
    fireEvent.click(screen.getByRole("button", { name: "+ Новая задача" }));
    return screen.getByLabelText("Название задачи");
  }],
  ["meeting task", (sent) => {
    render(<MeetingTaskDialog onCreate={async () => sent()} onClose={noop} />);
    return screen.getByLabelText("Название задачи");
  }],
  ["meeting chat", (sent) => {
    render(<MeetingChat lines={[]} ownPk="PK" listRef={{ current: null }} onSend={sent} onClose={noop} />);
    return screen.getByLabelText("Сообщение");
  }],
];

describe("Enter inside an input-method composition", () => {
  it.each(FORMS)("%s: held back while composing, sent on a plain Enter", async (_, draw) => {
    const sent = vi.fn();
    const input = draw(sent);
    fireEvent.change(input, { target: { value: "завтра" } });
    await expectEnterHeldDuringComposition(input, sent);
  });
});
