import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { DbMessage } from "../../store/records";
import { MediaGallery, collectGallery } from "./MediaGallery";

const PNG_B64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

function msg(id: number, content_type: string, over: Partial<DbMessage> = {}): DbMessage {
  return {
    id, chat_id: 1, sender_key: "K", content: "{}", content_type, timestamp: 1_741_600_000 + id,
    status: "sent", reply_to: null, edited_at: null, is_deleted: false, plaintext: null, ...over,
  };
}

const payload = (file_name: string, mime_type: string, data = PNG_B64) => JSON.stringify({ file_name, mime_type, data });

const messages = [
  msg(1, "image"),
  msg(2, "file"),
  msg(3, "audio"),
  msg(4, "file"),
  msg(5, "file"),
  msg(6, "text"),
  msg(7, "image", { is_deleted: true }),
  msg(8, "file", { plaintext: payload("from-plaintext.txt", "text/plain", "aGk=") }),
  msg(9, "file"),
  msg(10, "image"),
];
const texts: Record<number, string> = {
  1: payload("cat.png", "image/png"),
  2: payload("clip.mp4", "video/mp4", "AAAA"),
  3: payload("voice.webm", "audio/webm", "AAAA"),
  4: payload("report\u202Efdp.exe", "application/x-msdownload", "TVqQ"),
  5: payload("empty.txt", "text/plain", ""),
  6: payload("in-a-text.png", "image/png"),
  7: payload("gone.png", "image/png"),
  9: "[received.pdf]",
  10: payload("drawing.svg", "image/svg+xml", "PHN2Zz4="),
};

afterEach(() => cleanup());

describe("collectGallery", () => {
  it("sorts file, picture and voice messages with data into media, files and voice", () => {
    const g = collectGallery(messages, texts);
    expect(g.media.map((m) => [m.message.id, m.kind])).toEqual([[1, "image"], [2, "video"]]);
    expect(g.voice.map((m) => m.message.id)).toEqual([3]);
    // An SVG picture is offered as a file, never drawn.
    expect(g.files.map((m) => m.message.id)).toEqual([4, 8, 10]);
  });
});

describe("MediaGallery", () => {
  it("tabs with counts, media first; video tiles; an empty tab says so", () => {
    render(<MediaGallery messages={messages} texts={texts} onClose={() => undefined} />);
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => t.textContent)).toEqual(["Медиа (2)", "Файлы (3)", "Голосовые (1)"]);
    expect(tabs[0].getAttribute("aria-selected")).toBe("true");
    const tiles = screen.getAllByTestId("media-tile");
    expect(tiles[0].querySelector("img")!.getAttribute("src")).toBe(`data:image/png;base64,${PNG_B64}`);
    expect(tiles[1].textContent).toMatch(/^▶видео\d+ мар\. 2025 г\.$/);
    cleanup();
    render(<MediaGallery messages={[]} texts={{}} onClose={() => undefined} />);
    expect(screen.getByText("Нет медиафайлов")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("tab")[1]);
    expect(screen.getByText("Нет файлов")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("tab")[2]);
    expect(screen.getByText("Нет голосовых сообщений")).toBeTruthy();
  });

  it("files: clean names, sizes and dates; a click saves octet-stream bytes", () => {
    const blobs: Blob[] = [];
    vi.spyOn(URL, "createObjectURL").mockImplementation((b) => {
      blobs.push(b as Blob);
      return "blob:test/1";
    });
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const names: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    render(<MediaGallery messages={messages} texts={texts} onClose={() => undefined} />);
    fireEvent.click(screen.getAllByRole("tab")[1]);
    const rows = screen.getAllByTestId("media-file");
    expect(rows[0].querySelector("bdi")!.textContent).toBe("reportfdp.exe");
    expect(rows[0].textContent).toMatch(/3 B · \d+ мар\. 2025 г\.$/);
    fireEvent.click(rows[0]);
    expect(names).toEqual(["reportfdp.exe"]);
    expect(blobs[0].type).toBe("application/octet-stream");
    expect(document.querySelector("a[href^='data:']")).toBeNull();
  });

  it("the lightbox: opens from a tile, downloads, closes on its background", () => {
    vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:test/2");
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const names: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    const onClose = vi.fn();
    render(<MediaGallery messages={messages} texts={texts} onClose={onClose} />);
    fireEvent.click(screen.getAllByTestId("media-tile")[1]);
    const box = screen.getByTestId("media-lightbox");
    expect(box.querySelector("video")!.getAttribute("src")).toBe("data:video/mp4;base64,AAAA");
    fireEvent.click(screen.getByText("⬇ Скачать"));
    expect(names).toEqual(["clip.mp4"]);
    fireEvent.click(box);
    expect(screen.queryByTestId("media-lightbox")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("voice rows have a player; ✕ and a click outside close the gallery", () => {
    const onClose = vi.fn();
    render(<MediaGallery messages={messages} texts={texts} onClose={onClose} />);
    fireEvent.click(screen.getAllByRole("tab")[2]);
    expect(screen.getByTestId("media-voice").querySelector("audio")!.getAttribute("src")).toBe("data:audio/webm;base64,AAAA");
    fireEvent.click(screen.getByTitle("Закрыть"));
    expect(onClose).toHaveBeenCalledTimes(1);
    const overlay = screen.getByTestId("modal-overlay");
    fireEvent.mouseDown(overlay);
    fireEvent.click(overlay);
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
