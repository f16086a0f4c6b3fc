import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport, type FakeHandlers, type Handler } from "../../common/testing/fakeTransport";
import { useUiStore } from "../../store";
import type { ServerObject } from "../../store/records";
import { MeetingRoom, NO_ENGINE_TEXT } from "./MeetingRoom";
import type { ConnectionEvents } from "./mesh";
import { FakeConnection, fakeStream, type FakeTrack } from "./testing/fakeConnection";

const ME = "A".repeat(44);
const BORIS = "B".repeat(44);
const MALLORY = "M".repeat(44);

// The shared fake transport, with listeners the test can emit to.
function installTransport(handlers: FakeHandlers) {
  const { calls } = installFakeTransport(handlers);
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  window.__TARNIK__!.listen = (event, h) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(h);
    return () => set!.delete(h);
  };
  const emit = (event: string, payload: unknown) =>
    act(() => {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    });
  const listening = () => waitFor(() => expect(listeners.get("org-meeting")?.size ?? 0).toBe(1));
  const of = (cmd: string) => calls.filter((c) => c.cmd === cmd);
  return { calls, emit, listening, of, handlers, listeners };
}

// The webview's peer connection, played by the unit tests' fake.
const made: FakeConnection[] = [];
class FakePeerConnection extends FakeConnection {
  onicecandidate: ((e: { candidate: null }) => void) | null = null;
  ontrack: ((e: { streams: MediaStream[] }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  constructor() {
    const events: ConnectionEvents = { candidate: () => undefined, track: () => undefined, state: () => undefined };
    super(events);
    made.push(this);
  }
}

function meeting(createdBy = ME, participants: [string, string][] = [[ME, "Анна"], [BORIS, "Борис"]]): ServerObject {
  return {
    id: "meet-1",
    channel_id: "ch-1",
    created_by: createdBy,
    participants: participants.map(([user_pk, nickname]) => ({ user_pk, nickname })),
  };
}

const OK = () => null;

let t: ReturnType<typeof installTransport>;

beforeEach(() => {
  made.length = 0;
  vi.stubGlobal("RTCPeerConnection", FakePeerConnection);
  localStorage.clear();
  t = installTransport({
    server_send_meeting_signal: OK,
    server_send_meeting_broadcast: OK,
    server_leave_meeting: OK,
    server_end_meeting: OK,
    server_create_org_task: OK,
  });
  useUiStore.setState({
    identity: { nickname: "Анна", public_key: ME, has_identity: true },
    activeOrg: { id: "org-1" },
    activeMeeting: meeting(),
    inMeeting: true,
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

async function open(m = meeting(), onLeave = vi.fn()) {
  const view = render(<MeetingRoom meeting={m} onLeave={onLeave} />);
  await t.listening();
  return { ...view, onLeave };
}

const signal = (type: string, from: string, data: unknown, meetingId = "meet-1") =>
  t.emit("org-meeting-signal", { type: `org_meeting_${type}`, payload: { meeting_id: meetingId, from_pk: from, data } });
const broadcast = (type: string, from: string, fields: Record<string, unknown>, meetingId = "meet-1") =>
  t.emit("org-meeting", { type, payload: { meeting_id: meetingId, from_pk: from, ...fields } });

const OFFER = { type: "offer", sdp: "v=0\r\no=- 42 1 IN IP4 127.0.0.1\r\n" };

describe("MeetingRoom", () => {
  it("without WebRTC in the window: says so, asks for no camera, and still hears the room", async () => {
    vi.stubGlobal("RTCPeerConnection", undefined);
    const getUserMedia = vi.fn();
    vi.stubGlobal("navigator", { ...navigator, mediaDevices: { getUserMedia } });
    await open();
    expect(screen.getByTestId("meeting-no-engine").textContent).toBe(NO_ENGINE_TEXT);
    await signal("offer", BORIS, OFFER);
    await broadcast("org_meeting_chat", BORIS, { text: "слышно?", from_name: "Борис" });
    fireEvent.click(screen.getByTitle("Чат встречи"));
    expect(within(screen.getByTestId("meeting-chat-line")).getByText("слышно?")).toBeTruthy();
    expect(getUserMedia).not.toHaveBeenCalled();
    expect(made).toHaveLength(0);
    expect(t.of("server_send_meeting_signal")).toHaveLength(0);
  });

  it.each([
    ["the creator", ME, true],
    ["another participant", BORIS, false],
  ])("for %s: header, tiles and the end button", async (_, createdBy, seesEnd) => {
    await open(meeting(createdBy));
    expect(screen.getByText("📹 Видеоконференция")).toBeTruthy();
    expect(screen.getByTestId("meeting-count").textContent).toBe("2 участник(а)");
    expect(screen.getByTestId("meeting-own-tile").textContent).toBe("Вы");
    const waiting = screen.getByTestId("meeting-waiting-tile");
    expect(waiting.textContent).toBe("ББорис");
    expect(screen.queryByTitle("Завершить для всех") !== null).toBe(seesEnd);
  });

  it("alone in the meeting: one column and no offer", async () => {
    await open(meeting(ME, [[ME, "Анна"]]));
    expect(screen.getByTestId("meeting-grid").dataset.columns).toBe("1");
    expect(t.of("server_send_meeting_signal")).toEqual([]);
    expect(made).toEqual([]);
  });

  it("answers offers only from the meeting's participants", async () => {
    await open();
    // Boris is offered a connection at start.
    await waitFor(() => expect(t.of("server_send_meeting_signal")).toHaveLength(1));
    expect(t.of("server_send_meeting_signal")[0].args).toMatchObject({
      orgId: "org-1", meetingId: "meet-1", signalType: "offer", toPk: BORIS,
    });
    expect(made).toHaveLength(1);

    await signal("offer", MALLORY, OFFER);
    await signal("offer", BORIS, OFFER, "meet-2");
    await new Promise((r) => setTimeout(r, 50));
    expect(made).toHaveLength(1);
    expect(t.of("server_send_meeting_signal").map((c) => c.args.toPk)).toEqual([BORIS]);

    // Boris's crossing offer: the own key sorts first, so this side is polite and answers.
    await signal("offer", BORIS, OFFER);
    await waitFor(() => expect(t.of("server_send_meeting_signal")).toHaveLength(2));
    expect(t.of("server_send_meeting_signal")[1].args).toMatchObject({ signalType: "answer", toPk: BORIS });
    expect(made).toHaveLength(1);
  });

  it("hands, reactions and chat lines of other participants; outsiders and other meetings are ignored", async () => {
    await open();
    await broadcast("org_meeting_hand", BORIS, { raised: true });
    expect(screen.getByTestId("meeting-waiting-tile").textContent).toContain("Борис ✋");
    await broadcast("org_meeting_hand", BORIS, { raised: false });
    expect(screen.getByTestId("meeting-waiting-tile").textContent).not.toContain("✋");

    await broadcast("org_meeting_reaction", BORIS, { emoji: "🎉<img src=x onerror=alert(1)>🎉🎉" });
    const reaction = screen.getByTestId("meeting-reaction");
    expect(reaction.textContent).toBe("🎉Борис");
    expect(reaction.querySelector("img")).toBeNull();

    await broadcast("org_meeting_chat", BORIS, { text: "<b>привет</b>", from_name: "<i>Борис</i>" });
    await broadcast("org_meeting_chat", MALLORY, { text: "чужой", from_name: "Мэллори" });
    await broadcast("org_meeting_hand", MALLORY, { raised: true });
    await broadcast("org_meeting_reaction", BORIS, { emoji: "🔥" }, "meet-2");
    await broadcast("org_meeting_chat", ME, { text: "эхо", from_name: "Анна" });
    // The dot tells of lines while the chat is closed.
    expect(screen.getByTestId("meeting-chat-dot")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Чат встречи"));
    const lines = screen.getAllByTestId("meeting-chat-line");
    expect(lines).toHaveLength(1);
    // The name is the participant list's for Boris's key, not the one his line carries.
    expect(lines[0].querySelector(".meeting-chat-name")?.textContent).toBe("Борис");
    expect(within(lines[0]).getByText("<b>привет</b>")).toBeTruthy();
    expect(lines[0].querySelector("b, i")).toBeNull();
    expect(lines[0].className).not.toContain("own");
    expect(screen.getAllByTestId("meeting-reaction")).toHaveLength(1);
    expect(screen.queryByTestId("meeting-chat-dot")).toBeNull();
  });

  it("own hand, reaction and chat line show at once and stay when the broadcast fails", async () => {
    t.handlers.server_send_meeting_broadcast = () => {
      throw "not connected";
    };
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await open();
    fireEvent.click(screen.getByTitle("Поднять руку"));
    expect(screen.getByTestId("meeting-own-tile").textContent).toBe("Вы ✋");
    expect(screen.getByTitle("Опустить руку")).toBeTruthy();

    fireEvent.click(screen.getByTitle("👏"));
    expect(screen.getByTestId("meeting-reaction").textContent).toBe("👏Вы");

    fireEvent.click(screen.getByTitle("Чат встречи"));
    expect(screen.getByText("Напишите первое сообщение")).toBeTruthy();
    const input = screen.getByPlaceholderText("Сообщение...");
    expect((screen.getByTitle("Отправить") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input, { target: { value: "  итоги  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    const line = screen.getByTestId("meeting-chat-line");
    expect(line.className).toContain("own");
    expect(line.textContent).toMatch(/^итоги\d\d:\d\d$/);
    expect((input as HTMLInputElement).value).toBe("");

    await waitFor(() => expect(t.of("server_send_meeting_broadcast")).toHaveLength(3));
    expect(t.of("server_send_meeting_broadcast").map((c) => c.args)).toEqual([
      { orgId: "org-1", meetingId: "meet-1", msgType: "org_meeting_hand", payload: { raised: true } },
      { orgId: "org-1", meetingId: "meet-1", msgType: "org_meeting_reaction", payload: { emoji: "👏" } },
      { orgId: "org-1", meetingId: "meet-1", msgType: "org_meeting_chat", payload: { text: "итоги", from_pk: ME, from_name: "Анна" } },
    ]);
    expect(screen.getByTestId("meeting-own-tile").textContent).toBe("Вы ✋");
  });

  it("a floating reaction goes after 2.5 seconds", async () => {
    await open();
    vi.useFakeTimers();
    try {
      fireEvent.click(screen.getByTitle("🔥"));
      expect(screen.getAllByTestId("meeting-reaction")).toHaveLength(1);
      act(() => vi.advanceTimersByTime(2400));
      expect(screen.getAllByTestId("meeting-reaction")).toHaveLength(1);
      act(() => vi.advanceTimersByTime(200));
      expect(screen.queryByTestId("meeting-reaction")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("notes are kept per meeting on this device", async () => {
    localStorage.setItem("meeting_notes_meet-1", "старые заметки");
    const first = await open();
    fireEvent.click(screen.getByTitle("Заметки встречи"));
    const area = screen.getByPlaceholderText("Пишите заметки здесь...") as HTMLTextAreaElement;
    expect(area.value).toBe("старые заметки");
    fireEvent.change(area, { target: { value: "решили: релиз в пятницу" } });
    expect(localStorage.getItem("meeting_notes_meet-1")).toBe("решили: релиз в пятницу");
    first.unmount();

    await open({ ...meeting(), id: "meet-2" });
    fireEvent.click(screen.getByTitle("Заметки встречи"));
    expect((screen.getByPlaceholderText("Пишите заметки здесь...") as HTMLTextAreaElement).value).toBe("");
  });

  it("a task from the meeting: trimmed title, chosen priority, no empty date; a failure keeps the dialog", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await open();
    fireEvent.click(screen.getByTitle("Создать задачу из встречи"));
    const dialog = screen.getByTestId("meeting-task-dialog");
    const create = within(dialog).getByRole("button", { name: "Создать задачу" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    expect(within(dialog).getByRole("button", { name: "Средний" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.change(within(dialog).getByPlaceholderText("Название задачи"), { target: { value: "  Разослать итоги " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Срочно" }));

    t.handlers.server_create_org_task = () => {
      throw "forbidden";
    };
    fireEvent.click(create);
    await waitFor(() => expect(t.of("server_create_org_task")).toHaveLength(1));
    await waitFor(() => expect(create.textContent).toBe("Создать задачу"));
    expect(screen.getByTestId("meeting-task-dialog")).toBeTruthy();
    expect(t.of("server_create_org_task")[0].args).toEqual({
      orgId: "org-1", channelId: "ch-1", payload: { title: "Разослать итоги", priority: "urgent", status: "todo" },
    });

    t.handlers.server_create_org_task = OK;
    fireEvent.change(within(dialog).getByLabelText("Срок"), { target: { value: "2026-12-25" } });
    fireEvent.click(create);
    await waitFor(() => expect(screen.queryByTestId("meeting-task-dialog")).toBeNull());
    expect(t.of("server_create_org_task")[1].args.payload).toEqual({
      title: "Разослать итоги", priority: "urgent", due_date: "2026-12-25", status: "todo",
    });
  });

  it.each([
    ["📵 leaves", "Покинуть", "server_leave_meeting"],
    ["✕ leaves", "Закрыть", "server_leave_meeting"],
    ["⏹️ ends", "Завершить для всех", "server_end_meeting"],
  ])("%s, then the room goes; a failure keeps it open", async (_, title, cmd) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { onLeave } = await open();
    (t.handlers as Record<string, Handler>)[cmd] = () => {
      throw "offline";
    };
    fireEvent.click(within(screen.getByTestId("meeting-room")).getAllByTitle(title)[0]);
    await waitFor(() => expect(t.of(cmd)).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 10));
    expect(onLeave).not.toHaveBeenCalled();
    (t.handlers as Record<string, Handler>)[cmd] = OK;
    fireEvent.click(within(screen.getByTestId("meeting-room")).getAllByTitle(title)[0]);
    await waitFor(() => expect(onLeave).toHaveBeenCalledTimes(1));
    expect(t.of(cmd)[1].args).toEqual({ orgId: "org-1", meetingId: "meet-1" });
  });

  it.each([
    ["a leave of a meeting someone else ended", "Покинуть", "server_leave_meeting", "Leave meeting error: 404: meeting not found"],
    ["a leave the server turns down", "Закрыть", "server_leave_meeting", "Leave meeting error: 403: forbidden"],
    ["an end of a meeting already over", "Завершить для всех", "server_end_meeting", "End meeting error: 410: meeting ended"],
  ])("%s still takes the user out, quietly", async (_, title, cmd, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { onLeave } = await open();
    (t.handlers as Record<string, Handler>)[cmd] = () => {
      throw text;
    };
    fireEvent.click(within(screen.getByTestId("meeting-room")).getAllByTitle(title)[0]);
    await waitFor(() => expect(onLeave).toHaveBeenCalledTimes(1));
    expect(useUiStore.getState().inMeeting).toBe(false);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("dragging the header moves the room by the pointer's movement; its buttons do not drag", async () => {
    await open();
    const roomEl = screen.getByTestId("meeting-room");
    const start = { left: roomEl.style.left, top: roomEl.style.top };
    expect(start).toEqual({ left: `${window.innerWidth / 2}px`, top: `${window.innerHeight / 2}px` });
    fireEvent.mouseDown(screen.getByTestId("meeting-head"), { button: 0, clientX: 100, clientY: 100 });
    fireEvent.mouseMove(window, { clientX: 130, clientY: 90 });
    fireEvent.mouseMove(window, { clientX: 140, clientY: 80 });
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 500, clientY: 500 });
    expect(roomEl.style.left).toBe(`${window.innerWidth / 2 + 40}px`);
    expect(roomEl.style.top).toBe(`${window.innerHeight / 2 - 20}px`);

    fireEvent.mouseDown(within(screen.getByTestId("meeting-head")).getByTitle("Закрыть"), { button: 0, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(window, { clientX: 50, clientY: 50 });
    expect(roomEl.style.left).toBe(`${window.innerWidth / 2 + 40}px`);
  });

  describe("local media", () => {
    function devices(answer: (c: MediaStreamConstraints) => Promise<MediaStream>) {
      const asked: MediaStreamConstraints[] = [];
      Object.defineProperty(navigator, "mediaDevices", {
        configurable: true,
        value: {
          getUserMedia: (c: MediaStreamConstraints) => {
            asked.push(c);
            return answer(c);
          },
        },
      });
      return asked;
    }
    const tracks = (s: MediaStream) => s.getTracks() as unknown as FakeTrack[];
    // The test DOM takes only its own streams as a video's source; the fakes play nothing anyway.
    const proto = HTMLMediaElement.prototype;
    const source = Object.getOwnPropertyDescriptor(proto, "srcObject");
    beforeEach(() => {
      const streams = new WeakMap<object, unknown>();
      Object.defineProperty(proto, "srcObject", {
        configurable: true,
        get(this: object) {
          return streams.get(this) ?? null;
        },
        set(this: object, v: unknown) {
          streams.set(this, v);
        },
      });
    });
    afterEach(() => {
      Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: undefined });
      if (source) Object.defineProperty(proto, "srcObject", source);
    });

    it("the switches turn the tracks off and on; leaving stops them", async () => {
      const cam = fakeStream("audio", "video");
      devices(async () => cam);
      const view = await open();
      expect(screen.getByTestId("meeting-own-tile").querySelector("video")).not.toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "Выключить микрофон" }));
      fireEvent.click(screen.getByRole("button", { name: "Выключить камеру" }));
      expect(tracks(cam).map((t) => t.enabled)).toEqual([false, false]);
      expect(screen.getByTitle("Включить микрофон").textContent).toBe("🔇");
      expect(screen.getByTitle("Включить камеру").getAttribute("aria-pressed")).toBe("true");
      fireEvent.click(screen.getByTitle("Включить микрофон"));
      expect(tracks(cam).map((t) => t.enabled)).toEqual([true, false]);
      expect(screen.getByTitle("Выключить", { exact: true }).textContent).toBe("🎤");
      view.unmount();
      expect(tracks(cam).map((t) => t.readyState)).toEqual(["ended", "ended"]);
    });

    it("camera refused: the microphone alone, and the own tile stays dark", async () => {
      const mic = fakeStream("audio");
      const asked = devices(async (c) => {
        if (c.video) throw new DOMException("denied", "NotAllowedError");
        return mic;
      });
      vi.spyOn(console, "warn").mockImplementation(() => undefined);
      await open();
      expect(asked).toEqual([{ video: true, audio: true }, { audio: true, video: false }]);
      expect(screen.getByTestId("meeting-own-tile").querySelector("video")).toBeNull();
      await waitFor(() => expect(made).toHaveLength(1));
      expect(made[0].senders.map((s) => s.track?.kind)).toEqual(["audio"]);
    });

    it("a room closed while the camera was asked for lets the camera go and never listens", async () => {
      const cam = fakeStream("audio", "video");
      let give: (s: MediaStream) => void = () => undefined;
      devices(() => new Promise((r) => (give = r)));
      const view = render(<MeetingRoom meeting={meeting()} onLeave={vi.fn()} />);
      view.unmount();
      await act(async () => give(cam));
      expect(tracks(cam).map((t) => t.readyState)).toEqual(["ended", "ended"]);
      expect(t.listeners.get("org-meeting")?.size ?? 0).toBe(0);
      expect(made).toEqual([]);
    });
  });

  it("unmounting closes every connection and stops listening", async () => {
    const view = await open();
    await waitFor(() => expect(made).toHaveLength(1));
    view.unmount();
    expect(made[0].signalingState).toBe("closed");
    expect(t.listeners.get("org-meeting")?.size).toBe(0);
    expect(t.listeners.get("org-meeting-signal")?.size).toBe(0);
  });
});
