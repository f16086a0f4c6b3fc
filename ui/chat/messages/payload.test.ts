import { describe, expect, it } from "vitest";
import {
  audioSrc, displayFileName, formatFileSize, groupByDay, imageSrc, parseFilePayload, parsePoll, payloadBytes,
  videoSrc,
} from "./payload";
import { MAX_DATA_IMAGE_CHARS } from "../../common/markdown";

describe("groupByDay", () => {
  // Local time: the page tests run in Europe/Moscow, these in the machine's zone; only
  // differences of whole hours matter here.
  const now = new Date(2025, 2, 10, 10, 0).getTime();
  const at = (d: Date) => ({ timestamp: Math.floor(d.getTime() / 1000) });

  it("counts whole 24-hour periods: 23:00 yesterday is today, 25 hours ago is yesterday", () => {
    const runs = groupByDay([
      at(new Date(2025, 2, 1, 12, 0)),
      at(new Date(now - 25 * 3600_000)),
      at(new Date(2025, 2, 9, 23, 0)),
      at(new Date(2025, 2, 10, 9, 59)),
    ], now);
    expect(runs.map((r) => [r.label, r.messages.length])).toEqual([["1 марта", 1], ["Вчера", 1], ["Сегодня", 2]]);
  });

  it("a label seen before takes the message into its run", () => {
    const a = at(new Date(2025, 2, 10, 9, 0));
    const b = at(new Date(2025, 2, 8, 9, 0));
    const c = at(new Date(2025, 2, 10, 9, 30));
    const runs = groupByDay([a, b, c], now);
    expect(runs.map((r) => r.label)).toEqual(["Сегодня", "8 марта"]);
    expect(runs[0].messages).toEqual([a, c]);
  });
});

describe("parseFilePayload", () => {
  it.each([
    ["a payload", '{"file_name":"a.txt","mime_type":"text/plain","data":"aGk="}', { fileName: "a.txt", mimeType: "text/plain", data: "aGk=" }],
    ["missing members are empty", '{"file_name":"a.txt"}', { fileName: "a.txt", mimeType: "", data: "" }],
    ["members of other types are empty", '{"file_name":5,"mime_type":{},"data":"aGk="}', { fileName: "", mimeType: "", data: "aGk=" }],
    ["an object without any member", '{"ciphertext":"x"}', null],
    ["an array", "[1,2]", null],
    ["broken JSON", '{"file_name":', null],
    ["plain text", "hello", null],
    ["a received file's stored name", "[report.pdf]", null],
  ])("%s", (_name, text, expected) => {
    expect(parseFilePayload(text)).toEqual(expected);
  });
});

describe("media sources", () => {
  const p = (mimeType: string, data = "AAAA") => ({ fileName: "f", mimeType, data });

  it("pictures only of the four raster types", () => {
    expect(imageSrc(p("image/png"))).toBe("data:image/png;base64,AAAA");
    expect(imageSrc(p("IMAGE/JPEG"))).toBe("data:image/jpeg;base64,AAAA");
    for (const t of ["image/svg+xml", "image/png;x=1", "text/html", "image/bmp"]) expect(imageSrc(p(t))).toBeNull();
    expect(imageSrc(p("image/png", "A".repeat(MAX_DATA_IMAGE_CHARS)))).toBeNull();
  });

  it("audio and video: a plain type, Base64 data, within the size cap", () => {
    expect(audioSrc(p("audio/webm"))).toBe("data:audio/webm;base64,AAAA");
    expect(videoSrc(p("video/mp4"))).toBe("data:video/mp4;base64,AAAA");
    expect(audioSrc(p("video/mp4"))).toBeNull();
    expect(audioSrc(p("audio/ogg;codecs=opus"))).toBeNull();
    expect(audioSrc(p("audio/ogg,<script>"))).toBeNull();
    expect(audioSrc(p("audio/ogg", "AA\"><script>"))).toBeNull();
    expect(audioSrc(p("audio/ogg", ""))).toBeNull();
    expect(videoSrc(p("video/mp4", "A".repeat(MAX_DATA_IMAGE_CHARS)))).toBeNull();
  });

  it("bytes from Base64; broken Base64 gives null", () => {
    expect(Array.from(payloadBytes(p("x", "aGk=")) ?? [])).toEqual([104, 105]);
    expect(payloadBytes(p("x", "!!!"))).toBeNull();
  });
});

describe("displayFileName", () => {
  it.each([
    ["direction overrides cannot disguise the type", "photo\u202Egpj.exe", "photogpj.exe"],
    ["isolates and marks are dropped too", "\u2067a\u200F.txt\u2069", "a.txt"],
    ["folders are dropped", "../../etc/passwd", "passwd"],
    ["control characters become _", "a\u0000b.txt", "a_b.txt"],
    ["an empty name takes the fallback", "\u202E", "file"],
  ])("%s", (_name, input, expected) => {
    expect(displayFileName(input)).toBe(expected);
  });
});

describe("polls", () => {
  it("reads a poll and drops what does not fit", () => {
    expect(parsePoll('{"id":3,"question":"Q","options":[{"text":"a","vote_count":2},{"vote_count":-1},null],' +
      '"my_votes":[0,7,"1",2],"total_votes":2,"is_multiple":true,"is_closed":"yes","is_anonymous":true}')).toEqual({
      id: "3", question: "Q",
      options: [{ text: "a", vote_count: 2 }, { text: "", vote_count: 0 }, { text: "", vote_count: 0 }],
      my_votes: [0, 2], total_votes: 2, is_multiple: true, is_closed: false, is_anonymous: true,
    });
    expect(parsePoll("Q?")).toBeNull();
    expect(parsePoll('{"question":"no options"}')).toBeNull();
  });
});

describe("formatFileSize", () => {
  it.each([
    [4, "3 B"],
    [1364, "1023 B"],
    [1366, "1.0 KB"],
    [2048, "1.5 KB"],
    [1_398_102, "1.0 MB"],
  ])("Base64 length %i is %s", (len, text) => {
    expect(formatFileSize(len)).toBe(text);
  });
});
