import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport, type Call, type FakeHandlers, type Handler } from "../../common/testing/fakeTransport";
import { useUiStore } from "../../store";
import type { DbChat, GroupMember } from "../../store/records";
import { Composer, type ComposerProps, type ReplyTarget } from "./Composer";
import { sendFilesInOrder, sendFileToPeer } from "./files";
import { FILE_TOO_LARGE, MAX_FILE_BYTES } from "./rules";

const ME = "MEKEY";
const ANNA = "ANNAKEY";

let handlers: FakeHandlers;
let calls: Call[];

function installTransport() {
  ({ handlers, calls } = installFakeTransport({
    send_message: () => 1,
    send_group_message: () => null,
    send_typing: () => null,
    send_file: () => 2,
    get_chats: () => [],
    get_contacts: () => [],
    get_messages: () => [],
    mark_read: () => null,
    get_reactions: () => [],
    get_settings: () => ({ notify_sounds: false }),
    server_create_poll: () => ({ id: "p1" }),
  }));
}

const called = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

// A gate: calls of cmd wait until open() is called.
function hold(cmd: string) {
  const table = handlers as Record<string, Handler>;
  const base = table[cmd];
  let open!: () => void;
  const gate = new Promise<void>((r) => (open = r));
  table[cmd] = (args) => gate.then(() => base(args));
  return () => open();
}

function chat(id: number, extra: Partial<DbChat> = {}): DbChat {
  return {
    id, chat_type: "direct", peer_key: ANNA, group_id: null, created_at: 0, last_message: null,
    last_message_time: null, unread_count: 0, group_name: null, ...extra,
  };
}

const group = chat(7, { chat_type: "group", peer_key: null, group_id: "G1", group_name: "Команда" });

function member(public_key: string, nickname: string): GroupMember {
  return { group_id: "G1", public_key, nickname, is_admin: false, joined_at: 0 };
}

interface HostProps extends Partial<Omit<ComposerProps, "text" | "onTextChange" | "replyTo">> {
  initial?: string;
  reply?: ReplyTarget | null;
}

let replyCleared = 0;
let sendStarts = 0;

function Host({ initial = "", reply = null, chat: c = chat(3), members = [], ...rest }: HostProps) {
  const [text, setText] = useState(initial);
  const [replyTo, setReplyTo] = useState<ReplyTarget | null>(reply);
  return (
    <Composer chat={c} text={text} onTextChange={setText} replyTo={replyTo} members={members}
      onReplyDone={() => {
        replyCleared += 1;
        setReplyTo(null);
      }}
      onSendStart={() => {
        sendStarts += 1;
      }}
      onEditLast={() => undefined} {...rest} />
  );
}

const area = () => screen.getByTestId("composer-input") as HTMLTextAreaElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const type = (value: string) => fireEvent.change(area(), { target: { value } });
const key = async (k: string, mods: Record<string, boolean> = {}) => {
  await act(async () => {
    fireEvent.keyDown(area(), { key: k, ...mods });
  });
};
const settle = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

beforeEach(() => {
  installTransport();
  replyCleared = 0;
  sendStarts = 0;
  useUiStore.setState({
    identity: { nickname: "me", public_key: ME, has_identity: true },
    activeChat: chat(3), myStickers: [], chats: [],
  });
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  delete window.__TARNIK__;
});

describe("keys and sending", () => {
  it("Enter sends the trimmed text with the reply id once; Shift+Enter does not send", async () => {
    render(<Host initial="" reply={{ id: 41, text: "вопрос" }} />);
    type("  привет  ");
    await key("Enter", { shiftKey: true });
    expect(called("send_message")).toHaveLength(0);

    const release = hold("send_message");
    await key("Enter");
    await key("Enter"); // a second press while the first send runs
    expect(button("Отправить").disabled).toBe(true);
    release();
    await settle();

    expect(called("send_message")).toEqual([
      { recipientPk: ANNA, text: "привет", replyTo: 41, expireAfter: null, scheduledAt: null },
    ]);
    expect(area().value).toBe("");
    expect(replyCleared).toBe(1);
    expect(sendStarts).toBe(1);
    expect(document.activeElement).toBe(area());
  });

  it.each([["ctrlKey"], ["metaKey"]])("%s+Enter sends one message", async (mod) => {
    render(<Host initial="раз" />);
    await key("Enter", { [mod]: true });
    await settle();
    expect(called("send_message").map((a) => a.text)).toEqual(["раз"]);
  });

  it("a failed send keeps the text and the reply, and frees the button", async () => {
    handlers.send_message = () => {
      throw "Contact not found";
    };
    render(<Host initial="важное" reply={{ id: 5, text: "x" }} />);
    await key("Enter");
    await settle();
    expect(area().value).toBe("важное");
    expect(replyCleared).toBe(0);
    expect(button("Отправить").disabled).toBe(false);
  });

  it("a group sends through its group id; a chat with neither key nor group sends nothing", async () => {
    const { unmount } = render(<Host chat={group} initial="всем" />);
    await key("Enter");
    await settle();
    expect(called("send_group_message")).toEqual([{ groupId: "G1", text: "всем" }]);
    unmount();

    render(<Host chat={chat(9, { peer_key: null })} initial="никому" />);
    await key("Enter");
    await settle();
    expect(called("send_message")).toHaveLength(0);
    expect(area().value).toBe("никому");
  });

  it("a blank text sends nothing and keeps the send button disabled", async () => {
    render(<Host initial="   " />);
    expect(button("Отправить").disabled).toBe(true);
    await key("Enter");
    await settle();
    expect(called("send_message")).toHaveLength(0);
  });

  it("Arrow-up in a blank text asks to edit the newest own message", async () => {
    const onEditLast = vi.fn();
    render(<Host initial="" onEditLast={onEditLast} />);
    await key("ArrowUp");
    expect(onEditLast).toHaveBeenCalledTimes(1);
    type("x");
    await key("ArrowUp");
    expect(onEditLast).toHaveBeenCalledTimes(1);
  });
});

describe("the bar's tools", () => {
  it("the expiry selector cycles through six states and changes nothing that is sent", async () => {
    render(<Host initial="тик" />);
    const sel = () => screen.getByTestId("expiry-selector");
    const titles: string[] = [];
    for (let i = 0; i < 6; i++) {
      titles.push(sel().getAttribute("title")!);
      fireEvent.click(sel());
    }
    expect(titles).toEqual([
      "Исчезающее сообщение", "Исчезнет через 10с", "Исчезнет через 1м", "Исчезнет через 5м",
      "Исчезнет через 1ч", "Исчезнет через 1д",
    ]);
    expect(sel().textContent).toBe("");
    fireEvent.click(sel());
    fireEvent.click(sel()); // 60 seconds chosen
    expect(sel().textContent).toBe("1м");
    await key("Enter");
    await settle();
    expect(called("send_message")[0]).toMatchObject({ expireAfter: null, scheduledAt: null });
  });

  it("the code block without a selection leaves the cursor on the empty inner line", async () => {
    render(<Host initial="ab" />);
    area().setSelectionRange(1, 1);
    fireEvent.click(button("Вставить блок кода"));
    expect(area().value).toBe("a```\n\n```b");
    expect(area().selectionStart).toBe(5);
    expect(area().selectionEnd).toBe(5);
  });

  it("the code block wraps a selection", async () => {
    render(<Host initial="run ls -la now" />);
    area().setSelectionRange(4, 10);
    fireEvent.click(button("Вставить блок кода"));
    expect(area().value).toBe("run ```\nls -la\n``` now");
    expect(area().selectionStart).toBe("run ```\nls -la\n```".length);
  });

  it.each([
    [800, null],
    [900, "composer-counter"],
    [951, "composer-counter busy"],
  ])("a text of %i characters shows the counter as %s", (n, cls) => {
    render(<Host initial={"я".repeat(n)} />);
    const c = screen.queryByTestId("composer-counter");
    if (cls === null) expect(c).toBeNull();
    else {
      expect(c!.className).toBe(cls);
      expect(c!.textContent).toBe(`${n}/1000`);
    }
  });

  it("an emoji is appended, the panel closes and the text area has the focus", () => {
    render(<Host initial="ok" />);
    fireEvent.click(button("Emoji"));
    expect(screen.getByTestId("emoji-panel").querySelectorAll("button")).toHaveLength(40);
    fireEvent.click(button("🐻"));
    expect(area().value).toBe("ok🐻");
    expect(screen.queryByTestId("emoji-panel")).toBeNull();
    expect(document.activeElement).toBe(area());
  });

  it("a click elsewhere closes the emoji panel; the sticker picker stays open for clicks inside", () => {
    render(<div><span data-testid="elsewhere">x</span><Host /></div>);
    fireEvent.click(button("Emoji"));
    fireEvent.click(screen.getByTestId("elsewhere"));
    expect(screen.queryByTestId("emoji-panel")).toBeNull();

    fireEvent.click(button("Стикеры"));
    fireEvent.click(screen.getByText("У вас нет стикеров."));
    expect(screen.getByTestId("sticker-picker")).toBeTruthy();
    fireEvent.click(screen.getByTestId("elsewhere"));
    expect(screen.queryByTestId("sticker-picker")).toBeNull();
  });

  it("groups have no sticker or voice button; direct chats show voice only while the text is blank", () => {
    const { unmount } = render(<Host chat={group} />);
    expect(screen.queryByRole("button", { name: "Стикеры" })).toBeNull();
    expect(screen.queryByTestId("voice-button")).toBeNull();
    unmount();
    render(<Host />);
    expect(screen.getByTestId("voice-button")).toBeTruthy();
    type("x");
    expect(screen.queryByTestId("voice-button")).toBeNull();
  });
});

describe("mentions", () => {
  const members = [member(ME, "Marat"), member("K1", "Marina"), member("K2", "Boris"), member("K3", "Tamara")];

  it("lists matching members without the own key, and a pick replaces the query", async () => {
    render(<Host chat={group} members={members} />);
    type("привет @ma");
    const list = screen.getByTestId("mention-list");
    expect(Array.from(list.querySelectorAll(".mention-nick")).map((n) => n.textContent)).toEqual(["Marina", "Tamara"]);
    type("привет @ma ");
    expect(screen.queryByTestId("mention-list")).toBeNull();
    type("привет @TA");
    fireEvent.click(screen.getByRole("button", { name: /Tamara/ }));
    expect(area().value).toBe("привет @Tamara ");
    expect(screen.queryByTestId("mention-list")).toBeNull();
    expect(document.activeElement).toBe(area());
  });

  it("direct chats never list members", () => {
    render(<Host members={members} />);
    type("@ma");
    expect(screen.queryByTestId("mention-list")).toBeNull();
  });
});

describe("poll dialog", () => {
  it("stays disabled until a question and two options; adds up to ten; sends and resets", async () => {
    render(<Host chat={chat(12)} />);
    fireEvent.click(button("Создать опрос"));
    const create = () => button("Создать");
    fireEvent.change(screen.getByPlaceholderText("Вопрос"), { target: { value: "  Когда?  " } });
    fireEvent.change(screen.getByPlaceholderText("Вариант 1"), { target: { value: " завтра" } });
    expect(create().disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Убрать вариант 1" })).toBeNull();

    for (let i = 0; i < 8; i++) fireEvent.click(button("+ Добавить вариант"));
    expect(screen.getByPlaceholderText("Вариант 10")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "+ Добавить вариант" })).toBeNull();
    fireEvent.click(button("Убрать вариант 10"));
    expect(screen.getByRole("button", { name: "+ Добавить вариант" })).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText("Вариант 3"), { target: { value: "сегодня" } });
    fireEvent.click(screen.getByLabelText("Анонимный опрос"));
    expect(create().disabled).toBe(false);

    handlers.server_create_poll = () => {
      throw "Server error";
    };
    await act(async () => {
      fireEvent.click(create());
    });
    expect(screen.getByTestId("poll-dialog")).toBeTruthy();

    handlers.server_create_poll = () => ({ id: "p1" });
    await act(async () => {
      fireEvent.click(create());
    });
    const sent = called("server_create_poll");
    expect(sent[1]).toEqual({
      chatServerId: "12", question: "Когда?", options: [" завтра", "сегодня"], isMultiple: false, isAnonymous: true,
    });
    expect(screen.queryByTestId("poll-dialog")).toBeNull();

    fireEvent.click(button("Создать опрос"));
    expect((screen.getByPlaceholderText("Вопрос") as HTMLInputElement).value).toBe("");
    expect(screen.queryByPlaceholderText("Вариант 3")).toBeNull();
    fireEvent.click(button("Отмена"));
    expect(screen.queryByTestId("poll-dialog")).toBeNull();
  });
});

describe("files", () => {
  let alerts: string[];
  beforeEach(() => {
    alerts = [];
    vi.spyOn(window, "alert").mockImplementation((t?: unknown) => {
      alerts.push(String(t));
    });
  });

  it("a file of exactly 10 MiB is sent; one byte more is refused with the alert", async () => {
    const ok = new File([new Uint8Array(MAX_FILE_BYTES)], "big.bin", { type: "" });
    await sendFileToPeer(chat(3), ok);
    const sent = called("send_file");
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ recipientPk: ANNA, fileName: "big.bin", mimeType: "application/octet-stream" });
    expect(String(sent[0].dataBase64).length).toBe(Math.ceil(MAX_FILE_BYTES / 3) * 4);
    expect(alerts).toEqual([]);

    const tooBig = new File([new Uint8Array(MAX_FILE_BYTES + 1)], "bigger.bin");
    await sendFileToPeer(chat(3), tooBig);
    expect(called("send_file")).toHaveLength(1);
    expect(alerts).toEqual([FILE_TOO_LARGE]);
  });

  it("several files go one after another in order; a group chat sends nothing", async () => {
    const order: string[] = [];
    let releaseFirst!: () => void;
    const first = new Promise<void>((r) => (releaseFirst = r));
    handlers.send_file = async (a) => {
      order.push(`start ${a.fileName}`);
      if (a.fileName === "1.txt") await first;
      order.push(`end ${a.fileName}`);
      return 1;
    };
    const files = ["1.txt", "2.txt", "3.txt"].map((n) => new File([n], n, { type: "text/plain" }));
    const done = sendFilesInOrder(chat(3), files);
    await waitFor(() => expect(order).toEqual(["start 1.txt"]));
    releaseFirst();
    await done;
    expect(order).toEqual(["start 1.txt", "end 1.txt", "start 2.txt", "end 2.txt", "start 3.txt", "end 3.txt"]);
    expect(called("send_file")[0]).toMatchObject({ mimeType: "text/plain", dataBase64: btoa("1.txt") });

    await sendFilesInOrder(group, files);
    expect(called("send_file")).toHaveLength(3);
  });

  it("the file input sends its first file and is reset", async () => {
    render(<Host />);
    const input = screen.getByTestId("composer-file-input") as HTMLInputElement;
    const file = new File(["hello"], "hello.txt", { type: "text/plain" });
    Object.defineProperty(input, "files", { configurable: true, value: [file] });
    await act(async () => {
      fireEvent.change(input);
    });
    await waitFor(() => expect(called("send_file")).toHaveLength(1));
    expect(called("send_file")[0]).toMatchObject({ fileName: "hello.txt", dataBase64: btoa("hello") });
    expect(input.value).toBe("");
  });
});
