import { describe, expect, it } from "vitest";
import {
  base64OfDataUrl, composerKey, EMOJI_SET, expiryView, fileTransfers, insertCodeBlock,
  lengthCounter, nextExpiry, pickVoiceFormat,
  sortedStickers, transferDetail, transferLabel, voiceFileName, type ExpiryChoice, type OutboxItem,
} from "./rules";

describe("sets", () => {
  it("has the forty emoji in order", () => {
    expect(EMOJI_SET).toHaveLength(40);
    expect(EMOJI_SET[0]).toBe("😀");
    expect(EMOJI_SET[38]).toBe("🐻");
    expect(EMOJI_SET[39]).toBe("🚀");
    expect(new Set(EMOJI_SET).size).toBe(40);
  });
});

describe("expiry selector", () => {
  it("cycles through six states and back to none", () => {
    const seen: ExpiryChoice[] = [];
    let c: ExpiryChoice = null;
    for (let i = 0; i < 7; i++) {
      seen.push(c);
      c = nextExpiry(c);
    }
    expect(seen).toEqual([null, 10, 60, 300, 3600, 86400, null]);
  });

  it.each([
    [null, null, "Исчезающее сообщение"],
    [10, "10с", "Исчезнет через 10с"],
    [60, "1м", "Исчезнет через 1м"],
    [300, "5м", "Исчезнет через 5м"],
    [3600, "1ч", "Исчезнет через 1ч"],
    [86400, "1д", "Исчезнет через 1д"],
  ] as const)("%s shows %s titled %s", (choice, label, title) => {
    expect(expiryView(choice)).toEqual({ label, title });
  });
});

describe("length counter", () => {
  it.each([
    [800, null],
    [801, { label: "801/1000", busy: false }],
    [900, { label: "900/1000", busy: false }],
    [950, { label: "950/1000", busy: false }],
    [951, { label: "951/1000", busy: true }],
    [1500, { label: "1500/1000", busy: true }],
  ])("%i characters", (n, want) => {
    expect(lengthCounter("x".repeat(n))).toEqual(want);
  });
});

describe("code block", () => {
  it("wraps the selection and puts the cursor after the block", () => {
    const e = insertCodeBlock("see foo() here", { start: 4, end: 9 });
    expect(e.text).toBe("see ```\nfoo()\n``` here");
    expect(e.cursor).toBe("see ```\nfoo()\n```".length);
  });

  it("without a selection drops an empty block with the cursor on its inner line", () => {
    const e = insertCodeBlock("ab", { start: 1, end: 1 });
    expect(e.text).toBe("a```\n\n```b");
    expect(e.cursor).toBe(5);
    expect(e.text.slice(0, e.cursor ?? 0)).toBe("a```\n");
    expect(e.text.charAt(e.cursor ?? -1)).toBe("\n");
  });

  it("without the text area appends the empty block", () => {
    expect(insertCodeBlock("hi", null)).toEqual({ text: "hi```\n\n```", cursor: null });
  });
});

describe("keys", () => {
  const k = (key: string, mods: Partial<{ shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; isComposing: boolean }> = {}) =>
    ({ key, shiftKey: false, ctrlKey: false, metaKey: false, ...mods });

  it.each([
    ["Enter", {}, "x", "send"],
    ["Enter", { shiftKey: true }, "x", null],
    ["Enter", { ctrlKey: true }, "x", "send"],
    ["Enter", { metaKey: true }, "x", "send"],
    ["Enter", { isComposing: true }, "x", null],
    ["ArrowUp", {}, "  ", "edit-last"],
    ["ArrowUp", {}, "x", null],
    ["a", {}, "", null],
  ] as const)("%s %j in %j", (key, mods, text, want) => {
    expect(composerKey(k(key, mods), text)).toBe(want);
  });
});


describe("files and voice", () => {
  it("takes the Base64 text after the first comma", () => {
    expect(base64OfDataUrl("data:text/plain;base64,aGk=")).toBe("aGk=");
    expect(base64OfDataUrl("data:,a,b")).toBe("a,b");
  });

  it("asks the recorder for webm, then ogg, then mp4, else leaves the format to it", () => {
    expect(pickVoiceFormat((t) => t === "audio/webm" || t === "audio/ogg")).toBe("audio/webm");
    expect(pickVoiceFormat((t) => t === "audio/ogg" || t === "audio/mp4")).toBe("audio/ogg");
    expect(pickVoiceFormat((t) => t === "audio/mp4")).toBe("audio/mp4");
    expect(pickVoiceFormat(() => false)).toBeNull();
    expect(pickVoiceFormat(undefined)).toBeNull();
  });

  it("names a recording after its format", () => {
    expect(voiceFileName("audio/webm", 1700)).toBe("voice_1700.webm");
    expect(voiceFileName("audio/ogg;codecs=opus", 5)).toBe("voice_5.ogg");
    expect(voiceFileName("audio/mp4", 5)).toBe("voice_5.m4a");
  });
});

describe("stickers and transfers", () => {
  it("orders stickers by sort_order", () => {
    const s = (id: string, sort_order: number) => ({ id, pack_id: "p", file_url: "", emoji: "", sort_order });
    expect(sortedStickers([s("c", 3), s("a", 1), s("b", 2)]).map((x) => x.id)).toEqual(["a", "b", "c"]);
  });

  it("keeps file and image rows and describes them", () => {
    const row = (id: number, kind: string, content_type: string): OutboxItem =>
      ({ id, kind, target: "ABCDEFGHIJKLMNOPQRSTUVWXYZ", msg_id: id * 10, content_type, status: "queued", attempts: 2 });
    const kept = fileTransfers([row(1, "direct", "text"), row(2, "file", "file"), row(3, "direct", "image"), row(4, "x", "file")]);
    expect(kept.map((r) => r.id)).toEqual([2, 3, 4]);
    expect(kept.map(transferLabel)).toEqual(["📎 Файл", "🖼️ Изображение", "📎 Файл"]);
    expect(transferDetail(kept[0])).toBe("Кому: ABCDEFGHIJKLMNOP… · попыток: 2");
  });
});
