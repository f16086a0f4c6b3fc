// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DOWNLOAD_URL_LIFETIME_MS, alertText, confirmText, downloadBytes, openExternal, safeExternalUrl,
  safeFileName, safeImageSrc,
} from "./safety";

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// Addresses a peer or a server could put where the page expects a picture or a link.
const HOSTILE = [
  "javascript:alert(1)",
  "jAvAsCrIpT:alert(1)",
  " javascript:alert(1)",
  "java\tscript:alert(1)",
  "java\nscript:alert(1)",
  "\u0000javascript:alert(1)",
  "vbscript:msgbox(1)",
  "data:text/html,<script>alert(1)</script>",
  "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==",
  "data:image/svg+xml,<svg onload=alert(1)>",
  "data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+",
  "data:application/octet-stream;base64,AAAA",
  "//evil.example/x.png",
  "/local/x.png",
  "x.png",
  "file:///etc/passwd",
  "blob:https://evil.example/1234",
  "filesystem:https://evil.example/temporary/x",
  "about:blank",
  "ftp://evil.example/x.png",
  "ws://evil.example/",
  "https://",
  "",
];

describe("safeImageSrc", () => {
  it.each([
    ["https://cdn.example/a.png", "https://cdn.example/a.png"],
    ["HTTPS://cdn.example/a.png", "HTTPS://cdn.example/a.png"],
    [PNG, PNG],
    ["DATA:IMAGE/PNG;BASE64,iVBO", "DATA:IMAGE/PNG;BASE64,iVBO"],
    ["data:image/jpeg;base64,/9j/4AAQ", "data:image/jpeg;base64,/9j/4AAQ"],
    ["data:image/gif;base64,R0lGOD", "data:image/gif;base64,R0lGOD"],
    ["data:image/webp;base64,UklGR", "data:image/webp;base64,UklGR"],
  ])("admits %s", (src, out) => {
    expect(safeImageSrc(src)).toBe(out);
  });

  it.each([
    ...HOSTILE,
    " https://cdn.example/a.png",
    "https://cdn.example/a.png ",
    "https://cdn.example/a\u200b.png",
    "http://cdn.example/a.png",
    "data:image/png;base64, iVBO",
    "data:image/png;charset=utf-8;base64,iVBO",
    "data:image/png;base64,iVBO\"onerror=alert(1)",
    "data:image/pngx;base64,iVBO",
  ])("refuses %j", (src) => {
    expect(safeImageSrc(src)).toBeNull();
  });

  it("refuses what is not a text", () => {
    expect(safeImageSrc(null)).toBeNull();
    expect(safeImageSrc(undefined)).toBeNull();
    expect(safeImageSrc(42 as unknown as string)).toBeNull();
  });
});

describe("safeExternalUrl", () => {
  it.each([
    ["https://example.com", "https://example.com/"],
    ["HTTP://Example.COM/a?b=1#c", "http://example.com/a?b=1#c"],
    ["https://пример.рф/путь", "https://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C"],
  ])("normalises %s", (url, out) => {
    expect(safeExternalUrl(url)).toBe(out);
    expect(safeExternalUrl(url, { allowMailTel: true })).toBe(out);
  });

  it.each([
    ["mailto:someone@example.com", "mailto:someone@example.com"],
    ["MAILTO:someone@example.com?subject=hi", "mailto:someone@example.com?subject=hi"],
    ["tel:+7(999)123-45-67", "tel:+7(999)123-45-67"],
  ])("admits %s only when mail and phone links are allowed", (url, out) => {
    expect(safeExternalUrl(url)).toBeNull();
    expect(safeExternalUrl(url, { allowMailTel: true })).toBe(out);
  });

  it.each([
    ...HOSTILE,
    " https://example.com",
    "https://example.com\n",
    "https://bank.example@evil.example/",
    "https://user:pass@example.com/",
    "mailto:",
    "mailto:a@b@c",
    "tel:",
    "tel:*21*1#",
    "sms:+79991234567",
    "tarnik://add/xyz",
  ])("refuses %j", (url) => {
    expect(safeExternalUrl(url, { allowMailTel: true })).toBeNull();
  });
});

describe("openExternal", () => {
  let opened: string[];
  beforeEach(() => {
    opened = [];
    window.__TARNIK__ = {
      invoke: async (cmd: string, args?: Record<string, unknown>) => {
        if (cmd === "shell:shell.open") opened.push(String(args?.path));
        return null;
      },
      listen: () => () => undefined,
    };
  });
  afterEach(() => {
    delete window.__TARNIK__;
  });

  it("hands over admitted links in their normalised form and nothing else", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(await openExternal("HTTPS://Example.com")).toBe(true);
    expect(await openExternal("mailto:a@example.com")).toBe(true);
    for (const bad of HOSTILE) expect(await openExternal(bad)).toBe(false);
    expect(opened).toEqual(["https://example.com/", "mailto:a@example.com"]);
  });

  it("reports a failing opener as false without throwing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    window.__TARNIK__!.invoke = async () => Promise.reject("no handler");
    expect(await openExternal("https://example.com")).toBe(false);
    expect(warn).toHaveBeenCalled();
  });
});

describe("downloadBytes", () => {
  afterEach(() => vi.useRealTimers());

  it("clicks a blob: link of octet-stream bytes under a clean name and revokes it later", async () => {
    vi.useFakeTimers();
    const blobs: Blob[] = [];
    const create = vi.spyOn(URL, "createObjectURL").mockImplementation((b) => {
      blobs.push(b as Blob);
      return "blob:test/1";
    });
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    const clicks: { href: string; download: string; attached: boolean }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push({ href: this.href, download: this.download, attached: this.isConnected });
    });

    downloadBytes("../../etc/evil.html", new Uint8Array([60, 104, 49, 62]));

    expect(create).toHaveBeenCalledTimes(1);
    expect(blobs[0].type).toBe("application/octet-stream");
    expect(new Uint8Array(await blobs[0].arrayBuffer())).toEqual(new Uint8Array([60, 104, 49, 62]));
    expect(clicks).toEqual([{ href: "blob:test/1", download: "evil.html", attached: true }]);
    expect(document.querySelectorAll("a").length).toBe(0);
    expect(revoke).not.toHaveBeenCalled();
    vi.advanceTimersByTime(DOWNLOAD_URL_LIFETIME_MS);
    expect(revoke).toHaveBeenCalledWith("blob:test/1");
  });

  it.each([
    ["report.pdf", "report.pdf"],
    ["a/b\\c:d*e?f\"g<h>i|j.txt", "c_d_e_f_g_h_i_j.txt"],
    ["line\nbreak.txt", "line_break.txt"],
    ["...", "download"],
    ["", "download"],
    ["folder/", "folder"],
    [" .hidden ", "hidden"],
    ["photo\u202Egpj.exe", "photo_gpj.exe"],
    ["a\u2066b\u2069\u200F.txt", "a_b_.txt"],
  ])("file name %j becomes %j", (name, out) => {
    expect(safeFileName(name)).toBe(out);
  });
});

describe("alertText / confirmText", () => {
  it("pass the text to the webview's boxes and return the answer", () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(true).mockReturnValueOnce(false);
    alertText("Готово");
    expect(alert).toHaveBeenCalledWith("Готово");
    expect(confirmText("Удалить?")).toBe(true);
    expect(confirmText("Удалить?")).toBe(false);
    expect(confirm).toHaveBeenCalledTimes(2);
  });

  it("count a webview without boxes as no", () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(window, "confirm").mockImplementation(() => {
      throw new Error("not supported");
    });
    vi.spyOn(window, "alert").mockImplementation(() => {
      throw new Error("not supported");
    });
    expect(confirmText("?")).toBe(false);
    expect(() => alertText("!")).not.toThrow();
  });
});
