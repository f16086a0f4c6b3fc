// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { deleteQuestion, displayName, fileDate, MAX_UPLOAD_BYTES, mayDelete, searchFiles, sizeText, typeIcon } from "./fileModel";

describe("files panel rules", () => {
  it("limits uploads to 100 MiB", () => {
    expect(MAX_UPLOAD_BYTES).toBe(104_857_600);
  });

  it.each([
    [0, "0 Б"], [1023, "1023 Б"], [1024, "1.0 КБ"], [1536, "1.5 КБ"], [1024 * 1024 - 1, "1024.0 КБ"],
    [1024 * 1024, "1.0 МБ"], [104_857_600, "100.0 МБ"], [1024 ** 3, "1.0 ГБ"], [5.5 * 1024 ** 3, "5.5 ГБ"],
    [undefined, "0 Б"], [-5, "0 Б"],
  ])("%s bytes read %s", (n, text) => {
    expect(sizeText(n)).toBe(text);
  });

  it.each([
    ["image/png", "🖼"], ["video/mp4", "🎬"], ["audio/ogg", "🎵"], ["application/pdf", "📄"],
    ["application/zip", "📦"], ["application/x-rar-compressed", "📦"], ["application/x-7z-compressed", "📦"],
    ["application/msword", "📝"],
    // "document" is tested before "sheet"
    ["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "📝"],
    ["application/vnd.ms-excel", "📊"], ["application/vnd.ms-powerpoint", "📋"],
    ["text/plain", "📃"], ["application/octet-stream", "📎"], ["", "📎"], [undefined, "📎"],
  ])("%s has the icon %s", (type, icon) => {
    expect(typeIcon(type)).toBe(icon);
  });

  it("lets the uploader, owners and admins delete, and a member only their own", () => {
    const mine = { id: "f1", uploader_pk: "PK_ME" };
    const theirs = { id: "f2", uploader_pk: "PK_X" };
    expect([mayDelete(mine, "PK_ME", "member"), mayDelete(theirs, "PK_ME", "member")]).toEqual([true, false]);
    expect([mayDelete(theirs, "PK_ME", "owner"), mayDelete(theirs, "PK_ME", "admin")]).toEqual([true, true]);
    expect(mayDelete({ id: "f3" }, "", "member")).toBe(false);
  });

  it("searches names by the trimmed text, ignoring case", () => {
    const files = [{ id: "1", original_name: "Отчёт.PDF" }, { id: "2", original_name: "photo.png" }, { id: "3" }];
    expect(searchFiles(files, "  pdf ").map((f) => f.id)).toEqual(["1"]);
    expect(searchFiles(files, "").map((f) => f.id)).toEqual(["1", "2", "3"]);
  });

  it("lists only the shown channel's files: another channel's record is never offered", () => {
    const files = [{ id: "a", channel_id: "A", original_name: "a.pdf" }, { id: "b", channel_id: "B", original_name: "b.pdf" }];
    expect(searchFiles(files, "", "B").map((f) => f.id)).toEqual(["b"]);
    expect(searchFiles(files, "pdf", "B").map((f) => f.id)).toEqual(["b"]);
  });

  it("shows direction marks and control characters of a name as visible marks", () => {
    expect(displayName("invoice\u202Efdp.exe")).toBe("invoice\uFFFDfdp.exe");
    expect(displayName("a\nb\u0000c")).toBe("a\uFFFDb\uFFFDc");
    expect(displayName("<img src=x onerror=alert(1)>.png")).toBe("<img src=x onerror=alert(1)>.png");
    expect(displayName(undefined)).toBe("без имени");
    expect(deleteQuestion("a.txt")).toBe("Удалить файл «a.txt»?");
  });

  it("dates from seconds, milliseconds or text; nothing for junk", () => {
    const d = new Date(2026, 11, 17, 12).getTime();
    const expected = new Date(d).toLocaleDateString("ru-RU", { day: "2-digit", month: "short", year: "numeric" });
    expect(expected).toMatch(/^17 дек/);
    expect([fileDate(d / 1000), fileDate(d), fileDate(new Date(d).toISOString())]).toEqual([expected, expected, expected]);
    expect([fileDate("nope"), fileDate(null)]).toEqual(["", ""]);
  });
});
