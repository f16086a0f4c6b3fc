import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { DbMessage, MessageReaction } from "../../store/records";
import { MessageBubble, bubbleContent, type MessageBubbleProps } from "./MessageBubble";
import { linkPreviewCache } from "./LinkPreviewCard";
import { formatTimeSec } from "../../common/format";

const PNG_B64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
const ME = "MEKEY";
const PEER = "PEERKEY";

function msg(over: Partial<DbMessage> = {}): DbMessage {
  return {
    id: 7, chat_id: 1, sender_key: PEER, content: "{}", content_type: "text", timestamp: 1_700_000_000,
    status: "sent", reply_to: null, edited_at: null, is_deleted: false, plaintext: null, ...over,
  };
}

function payload(fileName: string, mimeType: string, data = PNG_B64): string {
  return JSON.stringify({ file_name: fileName, mime_type: mimeType, data });
}

let invoked: { cmd: string; args: Record<string, unknown> }[];
let answer: (cmd: string, args: Record<string, unknown>) => unknown;

beforeEach(() => {
  invoked = [];
  answer = () => {
    throw "no handler";
  };
  linkPreviewCache.clear();
  window.__TARNIK__ = {
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      invoked.push({ cmd, args: args ?? {} });
      return answer(cmd, args ?? {});
    },
    listen: () => () => undefined,
  };
});

afterEach(() => {
  cleanup();
  delete window.__TARNIK__;
  vi.useRealTimers();
});

function draw(p: Partial<MessageBubbleProps> & { message?: DbMessage }) {
  const props: MessageBubbleProps = { message: msg(), isOwn: false, text: "hello", myKey: ME, ...p };
  return render(<MessageBubble {...props} />);
}

describe("bubbleContent", () => {
  it.each([
    ["a voice message", msg({ content_type: "audio" }), payload("v.ogg", "audio/ogg"), "audio"],
    ["a PNG picture", msg({ content_type: "image" }), payload("p.png", "image/png"), "image"],
    ["a picture sent as a file message", msg({ content_type: "file" }), payload("p.png", "image/png"), "image"],
    ["an SVG picture is a download", msg({ content_type: "image" }), payload("x.svg", "image/svg+xml"), "file"],
    ["an HTML file is a download", msg({ content_type: "file" }), payload("a.html", "text/html"), "file"],
    ["a video is a download in the bubble", msg({ content_type: "file" }), payload("v.mp4", "video/mp4"), "file"],
    ["an audio type with parameters is a download", msg({ content_type: "audio" }), payload("v.ogg", "audio/ogg;x=,"), "file"],
    ["a payload without data or name is text", msg({ content_type: "file" }), payload("", "image/png", ""), "text"],
    ["a text message that looks like a payload stays text", msg(), payload("p.png", "image/png"), "text"],
    ["a deleted file is text", msg({ content_type: "file", is_deleted: true }), payload("a.txt", "text/plain"), "text"],
    ["the stored name of a received file is text", msg({ content_type: "file" }), "[report.pdf]", "text"],
    ["a sticker with an https picture", msg({ content_type: "sticker" }), "https://cdn.example/s.webp", "sticker"],
    ["a sticker with another address is text", msg({ content_type: "sticker" }), "javascript:alert(1)", "text"],
    ["a poll", msg({ content_type: "poll" }), JSON.stringify({ id: "p", question: "Q", options: [] }), "poll"],
    ["a poll that is not JSON is text", msg({ content_type: "poll" }), "Q?", "text"],
  ])("%s", (_name, m, text, kind) => {
    expect(bubbleContent(m, text).kind).toBe(kind);
  });

  it("the editor comes first", () => {
    expect(bubbleContent(msg({ content_type: "image" }), payload("p.png", "image/png"), true).kind).toBe("edit");
  });
});

describe("MessageBubble", () => {
  it("own and other bubbles: alignment classes, the time, ticks on own messages only", () => {
    draw({ isOwn: true, message: msg({ status: "read" }) });
    expect(screen.getByTestId("bubble-row").className).toContain("own");
    expect(screen.getByTestId("delivery-ticks").getAttribute("title")).toBe("Прочитано");
    cleanup();
    draw({ isOwn: false });
    expect(screen.getByTestId("bubble-row").className).toContain("other");
    expect(screen.queryByTestId("delivery-ticks")).toBeNull();
    expect(screen.getByTestId("bubble-meta").textContent).toBe(formatTimeSec(1_700_000_000));
  });

  it.each([
    ["read", "read", "Прочитано", 2],
    ["delivered", "delivered", "Доставлено", 2],
    ["sent", "sent", "Отправлено", 1],
    ["failed", "sent", "Отправлено", 1],
    ["", "sent", "Отправлено", 1],
  ])("status %j shows %s ticks titled %s", (status, cls, title, marks) => {
    draw({ isOwn: true, message: msg({ status }) });
    const t = screen.getByTestId("delivery-ticks");
    expect(t.className).toBe(`bubble-tick ${cls}`);
    expect(t.getAttribute("title")).toBe(title);
    // One check mark is one "M" stroke of the path.
    expect(t.querySelector("path")!.getAttribute("d")!.split("M").length - 1).toBe(marks);
  });

  it("a deleted message: italic text, no edited mark, preview, reply quote or reaction button", () => {
    draw({
      isOwn: true, text: "[Сообщение удалено]", replyQuote: "earlier", replySenderName: "Вы",
      message: msg({ is_deleted: true, edited_at: 1_700_000_100 }),
    });
    expect(screen.getByTestId("message-bubble").className).toContain("deleted");
    expect(screen.getByText("[Сообщение удалено]").className).toBe("bubble-deleted-text");
    expect(screen.queryByText("изм.")).toBeNull();
    expect(screen.queryByTestId("reply-quote")).toBeNull();
    expect(screen.queryByTestId("reaction-toggle")).toBeNull();
    expect(invoked).toEqual([]);
  });

  it("an edited text shows the mark; markdown is drawn; an empty text is still being decrypted", () => {
    draw({ text: "**bold** `code`", message: msg({ edited_at: 1_700_000_100 }) });
    expect(screen.getByText("изм.")).toBeTruthy();
    expect(screen.getByText("bold").tagName).toBe("STRONG");
    cleanup();
    draw({ text: "" });
    expect(screen.getByText("расшифровка...").className).toBe("bubble-pending");
  });

  it("a search hit marks the query and draws no markdown", () => {
    draw({ text: "find **Me** here", searchText: "me" });
    expect(screen.getByTestId("message-bubble").querySelector("strong")).toBeNull();
    expect(screen.getByText("Me").tagName).toBe("MARK");
  });

  it("right-click opens the menu through the action, not the browser's", () => {
    const onContextMenu = vi.fn();
    draw({ onContextMenu });
    const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 50 });
    screen.getByTestId("message-bubble").dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
    expect(onContextMenu).toHaveBeenCalledTimes(1);
    expect(onContextMenu.mock.calls[0][0].clientX).toBe(40);
  });

  it("the reply quote: isolated sender name, first 80 characters, a click jumps", () => {
    const onJumpToReply = vi.fn();
    draw({ replyQuote: "x".repeat(100), replySenderName: "\u202EАня", onJumpToReply });
    const q = screen.getByTestId("reply-quote");
    expect(q.querySelector("bdi")!.textContent).toBe("\u202EАня");
    expect(q.querySelector(".bubble-reply-text")!.textContent).toBe("x".repeat(80));
    fireEvent.click(q);
    expect(onJumpToReply).toHaveBeenCalledTimes(1);
  });

  it("a file shows its name, literally, until its opened payload draws the picture", () => {
    const m = msg({ content_type: "image", plaintext: "[*важно*.png]" });
    const { container, rerender } = draw({ message: m, text: "📎 *важно*.png" });
    expect(screen.getByTestId("message-text").textContent).toBe("📎 *важно*.png");
    expect(container.querySelector("em")).toBeNull();
    const opened = { fileName: "важно.png", mimeType: "image/png", data: PNG_B64 };
    rerender(<MessageBubble message={m} isOwn={false} text="📎 *важно*.png" myKey={ME} payload={opened} />);
    expect(container.querySelector("img")!.getAttribute("src")).toBe(`data:image/png;base64,${PNG_B64}`);
  });

  it("a quoted file shows its name rather than its data", () => {
    draw({ replyQuote: payload("photo\u202Egnp.exe", "image/png") });
    expect(screen.getByTestId("reply-quote").textContent).toBe("📎 photognp.exe");
  });

  describe("the editor", () => {
    function edit(text = "draft") {
      const cb = { onEditChange: vi.fn(), onEditSubmit: vi.fn(), onEditCancel: vi.fn() };
      draw({ isOwn: true, isEditing: true, editText: text, ...cb });
      return { ...cb, area: screen.getByRole("textbox") as HTMLTextAreaElement };
    }

    it("is focused with the text; Enter submits, Shift+Enter does not, Escape cancels", () => {
      const { area, onEditSubmit, onEditCancel, onEditChange } = edit();
      expect(document.activeElement).toBe(area);
      expect(area.value).toBe("draft");
      fireEvent.change(area, { target: { value: "draft!" } });
      expect(onEditChange).toHaveBeenCalledWith("draft!");
      fireEvent.keyDown(area, { key: "Enter", shiftKey: true });
      expect(onEditSubmit).not.toHaveBeenCalled();
      fireEvent.keyDown(area, { key: "Enter" });
      expect(onEditSubmit).toHaveBeenCalledTimes(1);
      fireEvent.keyDown(area, { key: "Escape" });
      expect(onEditCancel).toHaveBeenCalledTimes(1);
    });

    it("has ✓ and ✕ buttons", () => {
      const { onEditSubmit, onEditCancel } = edit();
      fireEvent.click(screen.getByText("✓"));
      fireEvent.click(screen.getByText("✕"));
      expect(onEditSubmit).toHaveBeenCalledTimes(1);
      expect(onEditCancel).toHaveBeenCalledTimes(1);
    });
  });

  describe("reactions", () => {
    const r = (id: number, sender: string, emoji: string): MessageReaction =>
      ({ id, message_id: 7, sender_key: sender, emoji, created_at: 0 });

    it("one pill per emoji in order of first appearance; the own ones highlighted; a click reacts", () => {
      const onReact = vi.fn();
      draw({ reactions: [r(1, PEER, "🔥"), r(2, ME, "👍"), r(3, "X", "🔥"), r(4, "Y", "👍")], onReact });
      const pills = Array.from(screen.getByTestId("reactions-bar").querySelectorAll("button"));
      expect(pills.map((p) => [p.textContent, p.classList.contains("mine")])).toEqual([["🔥 2", false], ["👍 2", true]]);
      fireEvent.click(pills[1]);
      expect(onReact).toHaveBeenCalledWith("👍");
    });

    it("the smiley toggles the picker without the click reaching the window; a choice reacts", () => {
      const onTogglePicker = vi.fn();
      const onReact = vi.fn();
      const windowClicks = vi.fn();
      window.addEventListener("click", windowClicks);
      const { rerender } = draw({ onTogglePicker, onReact });
      fireEvent.click(screen.getByTitle("Реакция"));
      expect(onTogglePicker).toHaveBeenCalledTimes(1);
      rerender(<MessageBubble message={msg()} isOwn={false} text="hello" myKey={ME} pickerOpen
        onTogglePicker={onTogglePicker} onReact={onReact} />);
      const picker = screen.getByTestId("reaction-picker");
      expect(picker.className).toContain("other");
      const choices = Array.from(picker.querySelectorAll("button")).map((b) => b.textContent);
      expect(choices).toHaveLength(46);
      expect(choices.slice(0, 6)).toEqual(["👍", "❤️", "😂", "😮", "😢", "🔥"]);
      expect(choices[45]).toBe("🚀");
      fireEvent.click(screen.getAllByText("😮")[0]);
      expect(onReact).toHaveBeenCalledWith("😮");
      expect(windowClicks).not.toHaveBeenCalled();
      window.removeEventListener("click", windowClicks);
    });
  });

  it("the expiry countdown runs every second and turns to 0с", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_000);
    const m = { ...msg(), expire_at: 1_700_000_002 } as DbMessage;
    draw({ message: m });
    expect(screen.getByTestId("bubble-expiry").textContent).toBe("⏱ 2с");
    act(() => {
      vi.advanceTimersByTime(3000);
    });
    const e = screen.getByTestId("bubble-expiry");
    expect(e.textContent).toBe("⏱ 0с");
    expect(e.className).toContain("expired");
  });

  describe("files and pictures", () => {
    it("a file is saved as octet-stream bytes under a clean name, never through a data: link", () => {
      const blobs: Blob[] = [];
      vi.spyOn(URL, "createObjectURL").mockImplementation((b) => {
        blobs.push(b as Blob);
        return "blob:test/1";
      });
      vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
      const saved: string[] = [];
      vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
        saved.push(`${this.getAttribute("href")} ${this.download}`);
      });
      draw({ message: msg({ content_type: "file" }), text: payload("invoice\u202Efdp.html", "text/html", btoa("<script>x</script>")) });
      const link = screen.getByTestId("file-link");
      expect(link.tagName).toBe("BUTTON");
      expect(link.textContent).toBe("invoicefdp.html");
      expect(document.querySelector("a[href^='data:']")).toBeNull();
      fireEvent.click(link);
      expect(saved).toEqual(["blob:test/1 invoicefdp.html"]);
      expect(blobs[0].type).toBe("application/octet-stream");
      expect(blobs[0].size).toBe(18);
    });

    it("a file without data cannot be saved", () => {
      draw({ message: msg({ content_type: "file" }), text: payload("a.txt", "text/plain", "") });
      expect((screen.getByTestId("file-link") as HTMLButtonElement).disabled).toBe(true);
    });

    it("a picture, a voice player and a sticker, with the time and ticks", () => {
      draw({ isOwn: true, message: msg({ content_type: "image" }), text: payload("cat.png", "image/png") });
      const img = screen.getByTestId("inline-image");
      expect(img.getAttribute("src")).toBe(`data:image/png;base64,${PNG_B64}`);
      expect(img.getAttribute("alt")).toBe("cat.png");
      expect(screen.getByTestId("delivery-ticks")).toBeTruthy();
      cleanup();
      draw({ message: msg({ content_type: "audio" }), text: payload("v.ogg", "audio/ogg", "T2dnUw==") });
      expect(screen.getByTestId("bubble-audio").getAttribute("src")).toBe("data:audio/ogg;base64,T2dnUw==");
      cleanup();
      draw({ message: msg({ content_type: "sticker" }), text: "https://cdn.example/s.webp" });
      expect(screen.getByAltText("sticker").getAttribute("src")).toBe("https://cdn.example/s.webp");
    });

    it("a poll shows the time only, even on own messages", () => {
      draw({ isOwn: true, message: msg({ content_type: "poll" }),
        text: JSON.stringify({ id: "p1", question: "Q?", options: [{ text: "a", vote_count: 0 }], total_votes: 0 }) });
      expect(screen.getByTestId("poll-card")).toBeTruthy();
      expect(screen.queryByTestId("delivery-ticks")).toBeNull();
    });
  });

  describe("link preview", () => {
    const preview = { url: "https://phish.example/", title: "Title", description: "Desc", image: "https://img.example/p.png", site_name: "Site" };

    it("fetches the first address once, links to the message's address and caches it", async () => {
      answer = () => preview;
      draw({ text: "see (https://a.example/x_(y)) ok" });
      const card = await screen.findByTestId("link-preview");
      expect(invoked).toEqual([{ cmd: "fetch_link_preview", args: { url: "https://a.example/x_(y))" } }]);
      expect(card.getAttribute("href")).toBe("https://a.example/x_(y))");
      expect(card.getAttribute("rel")).toBe("noopener noreferrer");
      expect(card.querySelector("img")!.getAttribute("src")).toBe("https://img.example/p.png");
      expect(card.textContent).toBe("SiteTitleDesc");
      cleanup();
      draw({ text: "again https://a.example/x_(y))" });
      expect(screen.getByTestId("link-preview")).toBeTruthy();
      expect(invoked).toHaveLength(1);
    });

    it("a picture that is not https or fails to load is left out; no title or description, no card", async () => {
      answer = (_c, a) => (a.url === "https://a.example/"
        ? { ...preview, image: "javascript:alert(1)" }
        : { ...preview, title: null, description: "" });
      draw({ text: "https://a.example/" });
      const card = await screen.findByTestId("link-preview");
      expect(card.querySelector("img")).toBeNull();
      cleanup();
      draw({ text: "https://b.example/" });
      await vi.waitFor(() => expect(linkPreviewCache.has("https://b.example/")).toBe(true));
      expect(screen.queryByTestId("link-preview")).toBeNull();
    });

    it("a failed fetch is remembered as nothing found and not asked again", async () => {
      answer = () => {
        throw "timeout";
      };
      draw({ text: "https://dead.example/" });
      await vi.waitFor(() => expect(linkPreviewCache.get("https://dead.example/")).toBeNull());
      cleanup();
      draw({ text: "https://dead.example/" });
      expect(invoked).toHaveLength(1);
      expect(screen.queryByTestId("link-preview")).toBeNull();
    });

    it("an address the link rule refuses is not fetched; file, picture and deleted messages have none", () => {
      draw({ text: "https://bank.example@evil.example/" });
      cleanup();
      draw({ text: "[https://a.example/]", message: msg({ content_type: "file" }) });
      cleanup();
      draw({ text: "https://a.example/", message: msg({ is_deleted: true }) });
      expect(invoked).toEqual([]);
    });

    it("a slow answer for an address the card has left is cached but not shown there", async () => {
      let release!: (v: unknown) => void;
      answer = (_c, a) => (a.url === "https://slow.example/" ? new Promise((r) => (release = r)) : { ...preview, title: "Fast" });
      const { rerender } = draw({ text: "https://slow.example/" });
      await vi.waitFor(() => expect(invoked).toHaveLength(1));
      rerender(<MessageBubble message={msg()} isOwn={false} text="https://fast.example/" myKey={ME} />);
      expect((await screen.findByTestId("link-preview")).textContent).toContain("Fast");
      await act(async () => release({ ...preview, title: "Slow" }));
      expect(screen.getByTestId("link-preview").textContent).toContain("Fast");
      expect(linkPreviewCache.get("https://slow.example/")?.title).toBe("Slow");
    });
  });
});
