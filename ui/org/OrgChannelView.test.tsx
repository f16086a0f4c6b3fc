import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport, type Call, type Handler } from "../common/testing/fakeTransport";
import { useUiStore } from "../store";
import { initialOrganisationsState } from "../store/organisations";
import type { OrgChannel } from "../store/records";
import { OrgChannelView } from "./OrgChannelView";

// The board, the files panel and the meeting room are other views: here only what this view
// hands them is looked at.
vi.mock("./tasks/TaskBoard", () => ({
  TaskBoard: (p: { orgId: string; channelId: string }) => <div data-testid="task-board">{`${p.orgId}/${p.channelId}`}</div>,
}));
vi.mock("./files/OrgFilesPanel", () => ({
  OrgFilesPanel: (p: Record<string, unknown>) => <div data-testid="files-panel">{JSON.stringify(p)}</div>,
}));
vi.mock("./meeting/MeetingRoom", () => ({
  MeetingRoom: (p: { meeting: { id: string }; onLeave: () => void }) => (
    <div data-testid="meeting-room">
      {p.meeting.id}
      <button type="button" onClick={() => {
        // As the room does: the store's leave, then the room's own hand-back.
        void useUiStore.getState().leaveMeeting("o1", p.meeting.id).then(p.onLeave);
      }}>leave</button>
    </div>
  ),
}));

const ME = "PK_ME_00000000000000000000";
const channel = (over: Partial<OrgChannel> = {}): OrgChannel =>
  ({ id: "c1", org_id: "o1", name: "general", description: "Общий", type: "text", is_private: false, ...over }) as OrgChannel;

let calls: Call[];
let handlers: Record<string, Handler>;

beforeEach(() => {
  localStorage.clear();
  ({ calls, handlers } = installFakeTransport({
    server_get_org_messages: () => [],
    server_get_pinned_org_message: () => null,
    server_get_active_meeting: () => null,
    server_start_meeting: () => ({ id: "m1", channel_id: "c1", participants: [ME] }),
    server_join_meeting: () => ({ id: "m9", channel_id: "c1", participants: [ME, "X"] }),
    server_send_org_typing: () => null,
  }));
  useUiStore.setState({
    ...initialOrganisationsState(),
    activeMeeting: null,
    inMeeting: false,
    identity: { nickname: "me", public_key: ME, has_identity: true },
    activeOrg: { id: "o1", name: "Орг" },
    orgMembers: [{ id: "u1", user_pk: ME, nickname: "me", role: "admin" }],
  });
});

afterEach(() => cleanup());

const open = (c: OrgChannel) => act(() => useUiStore.getState().setActiveOrgChannel(c));

describe("OrgChannelView", () => {
  it("shows the welcome panel until a channel is chosen", () => {
    render(<OrgChannelView />);
    expect(screen.getByText("ТАРНИК")).toBeTruthy();
    expect(screen.getByText("КОРПОРАТИВНАЯ ПЛАТФОРМА")).toBeTruthy();
    expect(screen.getByText("Выберите канал в панели слева, чтобы начать переписку.")).toBeTruthy();
  });

  it("mounts the task board and the files panel with this channel and the user's role", async () => {
    render(<OrgChannelView />);
    await open(channel());
    expect(screen.getByRole("tab", { name: "Чат" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("tab", { name: "Задачи" }));
    expect((await screen.findByTestId("task-board")).textContent).toBe("o1/c1");
    fireEvent.click(screen.getByRole("tab", { name: "Файлы" }));
    expect(JSON.parse((await screen.findByTestId("files-panel")).textContent!)).toEqual({
      orgId: "o1", channelId: "c1", myPk: ME, myRole: "admin", inline: true,
    });
    fireEvent.click(screen.getByRole("tab", { name: "Чат" }));
    expect(screen.getByPlaceholderText("Сообщение в #general")).toBeTruthy();
  });

  it("opens a channel of type tasks on its board, and a member not listed has the role member", async () => {
    useUiStore.setState({ orgMembers: [] });
    render(<OrgChannelView />);
    await open(channel({ id: "c2", type: "tasks" }));
    expect(await screen.findByTestId("task-board")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Файлы" }));
    expect(JSON.parse((await screen.findByTestId("files-panel")).textContent!).myRole).toBe("member");
  });

  it("keeps the muted and priority flags per channel in local storage", async () => {
    localStorage.setItem("channel_muted_c2", "1");
    render(<OrgChannelView />);
    await open(channel());
    fireEvent.click(screen.getByTitle("Заглушить канал"));
    expect(localStorage.getItem("channel_muted_c1")).toBe("1");
    expect(screen.getByTitle("Канал заглушён — нажми для включения").textContent).toBe("🔕");
    fireEvent.click(screen.getByTitle("Сделать приоритетным"));
    expect(localStorage.getItem("channel_priority_c1")).toBe("1");
    fireEvent.click(screen.getByTitle("Приоритетный канал — уведомления всегда (нажми для отключения)"));
    expect(localStorage.getItem("channel_priority_c1")).toBeNull();
    fireEvent.click(screen.getByTitle("Канал заглушён — нажми для включения"));
    expect(localStorage.getItem("channel_muted_c1")).toBeNull();
    // Another channel reads its own flags.
    await open(channel({ id: "c2", name: "other" }));
    expect(screen.getByTitle("Канал заглушён — нажми для включения")).toBeTruthy();
    expect(screen.getByTitle("Сделать приоритетным")).toBeTruthy();
  });

  it("starts a meeting and opens the room; leaving closes it and the button offers to join again", async () => {
    handlers.server_leave_meeting = () => null;
    render(<OrgChannelView />);
    await open(channel());
    fireEvent.click(screen.getByTitle("Начать встречу"));
    expect((await screen.findByTestId("meeting-room")).textContent).toContain("m1");
    expect(screen.getByTitle("Открыть встречу").textContent).toBe("📹 В эфире");
    expect(calls.filter((c) => c.cmd === "server_start_meeting")[0].args).toEqual({ orgId: "o1", channelId: "c1" });
    fireEvent.click(screen.getByText("leave"));
    await waitFor(() => expect(screen.queryByTestId("meeting-room")).toBeNull());
    expect(screen.getByTitle("Присоединиться к встрече").textContent).toBe("📹 Войти (1)");
  });

  it("joins a running meeting, and a failed join leaves the room closed", async () => {
    handlers.server_get_active_meeting = () => ({ id: "m9", channel_id: "c1", participants: ["A", "B", "C"] });
    handlers.server_join_meeting = () => {
      throw "meeting over";
    };
    render(<OrgChannelView />);
    await open(channel());
    const join = await screen.findByTitle("Присоединиться к встрече");
    expect(join.textContent).toBe("📹 Войти (3)");
    fireEvent.click(join);
    await waitFor(() => expect(calls.some((c) => c.cmd === "server_join_meeting")).toBe(true));
    await act(async () => undefined);
    expect(screen.queryByTestId("meeting-room")).toBeNull();
    handlers.server_join_meeting = () => ({ id: "m9", channel_id: "c1", participants: ["A", "B", "C", ME] });
    fireEvent.click(screen.getByTitle("Присоединиться к встрече"));
    expect(await screen.findByTestId("meeting-room")).toBeTruthy();
    expect(calls.filter((c) => c.cmd === "server_join_meeting").at(-1)!.args).toEqual({ orgId: "o1", meetingId: "m9" });
  });
});
