// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { safeImageSrc } from "../../common/safety";
import {
  AVATAR_MAX_BYTES, AVATAR_TOO_BIG, AVATAR_WRONG_TYPE, avatarFromBytes, avatarFromFile, sniffImageType,
} from "./avatarFile";

const bytes = (...parts: (number[] | string)[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? Array.from(p, (c) => c.charCodeAt(0)) : p)));

const PNG = bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], [0, 0, 0, 13]);
const JPEG = bytes([0xff, 0xd8, 0xff, 0xe0, 0, 16]);
const GIF = bytes("GIF89a", [1, 0, 1, 0]);
const WEBP = bytes("RIFF", [36, 0, 0, 0], "WEBPVP8 ");

describe("the own photo", () => {
  it.each([
    ["PNG", PNG, "image/png"],
    ["JPEG", JPEG, "image/jpeg"],
    ["GIF", GIF, "image/gif"],
    ["WebP", WEBP, "image/webp"],
    ["SVG", bytes('<svg xmlns="http://www.w3.org/2000/svg"/>'), null],
    ["HTML", bytes("<!DOCTYPE html><script>"), null],
    ["a RIFF that is not WebP", bytes("RIFF", [36, 0, 0, 0], "WAVEfmt "), null],
    ["a truncated PNG signature", PNG.subarray(0, 5), null],
    ["nothing", new Uint8Array(), null],
  ])("%s is typed by its bytes as %j", (_name, b, type) => {
    expect(sniffImageType(b)).toBe(type);
    const r = avatarFromBytes(b);
    if (type) {
      expect(r).toEqual({ ok: true, dataUrl: expect.stringMatching(new RegExp(`^data:${type};base64,`)) });
      // What it gives is a picture the page will show.
      expect(safeImageSrc(r.ok ? r.dataUrl : "")).not.toBeNull();
    } else {
      expect(r).toEqual({ ok: false, error: AVATAR_WRONG_TYPE });
    }
  });

  it("encodes the bytes whole", () => {
    const r = avatarFromBytes(GIF);
    expect(r.ok && atob(r.dataUrl.split(",")[1])).toBe(String.fromCharCode(...GIF));
  });

  it("takes a picture of exactly 256 KB and refuses one byte more, before reading it", async () => {
    const atCap = new Uint8Array(AVATAR_MAX_BYTES);
    atCap.set(PNG);
    expect((await avatarFromFile(new Blob([atCap]))).ok).toBe(true);

    const over = new Uint8Array(AVATAR_MAX_BYTES + 1);
    over.set(PNG);
    const blob = new Blob([over]);
    let read = false;
    Object.defineProperty(blob, "arrayBuffer", { value: () => ((read = true), Promise.resolve(over.buffer)) });
    expect(await avatarFromFile(blob)).toEqual({ ok: false, error: AVATAR_TOO_BIG });
    expect(read).toBe(false);
  });

  it("types a file by its content, whatever it claims", async () => {
    expect(await avatarFromFile(new Blob([bytes("<svg/>")], { type: "image/png" }))).toEqual({
      ok: false, error: AVATAR_WRONG_TYPE,
    });
    const r = await avatarFromFile(new Blob([PNG], { type: "image/svg+xml" }));
    expect(r.ok && r.dataUrl.startsWith("data:image/png;base64,")).toBe(true);
  });
});
