// @vitest-environment happy-dom
process.env.TZ = "Europe/Moscow";

import { beforeEach, describe, expect, it } from "vitest";
import { GROUP_COLOR } from "../../common/avatar";
import type { DbChat, DbContact, DbMessage, GroupMember } from "../../store/records";
import {
  chatTitle, cutLabel, draftKey, exportFileName, exportText, formatPresence, lastEditable, readDraft,
  searchHits, storeDraft, tabAvatar, tabLabel,
} from "./rules";

const ANNA = "ANNAKEY1111111111111111111111";
const ME = "MEKEY000000000000000000000000";

function chat(extra: Partial<DbChat>): DbChat {
  return {
    id: 1, chat_type: "direct", peer_key: ANNA, group_id: null, created_at: 0, last_message: null,
    last_message_time: null, unread_count: 0, group_name: null, ...extra,
  };
}

function contact(extra: Partial<DbContact>): DbContact {
  return {
    id: 1, public_key: ANNA, nickname: "anna", local_alias: null, status: "offline", status_text: null,
    last_seen: null, notes: null, is_blocked: false, is_favorite: false, added_at: 0, verified: false,
    avatar_data: null, local_folder: null, ...extra,
  };
}

function msg(id: number, text: string | null, extra: Partial<DbMessage> = {}): DbMessage {
  return {
    id, chat_id: 1, sender_key: ANNA, content: "{}", content_type: "text", timestamp: 1_741_762_800 + id,
    status: "sent", reply_to: null, edited_at: null, is_deleted: false, plaintext: text, ...extra,
  };
}

const member = (pk: string, admin = false): GroupMember =>
  ({ group_id: "G", public_key: pk, nickname: pk, is_admin: admin, joined_at: 0 });

describe("tab labels and avatars", () => {
  it.each([
    ["a group with a name", chat({ chat_type: "group", peer_key: null, group_name: "Команда" }), [], "Команда"],
    ["a group without a name", chat({ chat_type: "group", peer_key: null }), [], "Группа"],
    ["a contact with an alias", chat({}), [contact({ local_alias: "Аня" })], "Аня"],
    ["a contact without an alias", chat({}), [contact({})], "anna"],
    ["an unknown peer", chat({}), [], "ANNAKEY111…"],
    ["anything else", chat({ chat_type: "channel" }), [], "Чат"],
  ])("%s", (_n, c, contacts, label) => {
    expect(tabLabel(c, contacts)).toBe(label);
  });

  it("cuts a label of 13 characters to 12 and an ellipsis, and leaves 12 alone", () => {
    expect(cutLabel("абвгдежзийклм", 12)).toBe("абвгдежзийкл…");
    expect(cutLabel("абвгдежзийкл", 12)).toBe("абвгдежзийкл");
    // An emoji is one character, not two halves.
    expect(cutLabel("😀😀😀", 2)).toBe("😀😀…");
  });

  it("draws groups on violet with their first letter (else G), others on their key's colour", () => {
    expect(tabAvatar(chat({ chat_type: "group", group_name: "команда" }), "команда", [])).toMatchObject({ letter: "К", color: GROUP_COLOR });
    expect(tabAvatar(chat({ chat_type: "group" }), "Группа", [])).toMatchObject({ letter: "G", color: GROUP_COLOR });
    const direct = tabAvatar(chat({}), "аня", [contact({ avatar_data: "data:image/png;base64,AAAA" })]);
    expect(direct.letter).toBe("А");
    expect(direct.picture).toBe("data:image/png;base64,AAAA");
    expect(tabAvatar(chat({ chat_type: "x" }), "Чат", []).color).toBe("#888");
  });
});

describe("chat title", () => {
  it.each([
    [chat({ chat_type: "group", group_name: "Клуб" }), [], [], "Клуб"],
    [chat({ chat_type: "group" }), [], [member("a"), member("b"), member("c")], "Группа (3)"],
    [chat({}), [contact({ local_alias: "Аня" })], [], "Аня"],
    [chat({}), [contact({})], [], "anna"],
    [chat({}), [], [], "ANNAKEY11111..."],
  ])("%#", (c, contacts, members, title) => {
    expect(chatTitle(c, contacts, members)).toBe(title);
  });
});

describe("formatPresence", () => {
  const now = 1_000_000_000_000;
  const sec = now / 1000;
  it.each([
    ["online", "в отпуске", null, "в отпуске", "plain"],
    ["offline", null, sec - 30, "был в сети только что", "muted"],
    ["offline", null, sec - 59 * 60, "был в сети 59 мин назад", "muted"],
    ["offline", null, sec - 60 * 60, "был в сети 1 ч назад", "muted"],
    ["offline", null, sec - 1439 * 60, "был в сети 23 ч назад", "muted"],
    ["offline", null, sec - 3 * 1440 * 60, "был в сети 3 д назад", "muted"],
    ["offline", null, null, "не в сети", "plain"],
    ["online", null, sec - 100, "в сети", "online"],
    ["away", "", null, "отошёл", "plain"],
    ["na", null, null, "недоступен", "plain"],
    ["dnd", null, null, "не беспокоить", "plain"],
    ["invisible", null, null, "невидимка", "plain"],
    ["busy", null, null, "busy", "plain"],
  ])("%s / %j / %j", (status, text, seen, out, tone) => {
    expect(formatPresence(status, text, seen, now)).toEqual({ text: out, tone });
  });
});

describe("in-chat search", () => {
  const rows = [msg(1, "Цена (примерно) 5.00$"), msg(2, "цена 5x00"), msg(3, null), msg(4, "ЦЕНА?"), msg(5, "a*b")];
  const texts = { 3: "расшифрованная цена" };

  it("takes the query literally and ignores case", () => {
    expect(searchHits(rows, texts, "цена")).toEqual([0, 1, 2, 3]);
    expect(searchHits(rows, texts, "5.00")).toEqual([0]);
    expect(searchHits(rows, texts, "(примерно)")).toEqual([0]);
    expect(searchHits(rows, texts, "$")).toEqual([0]);
    expect(searchHits(rows, texts, "a*b")).toEqual([4]);
    expect(searchHits(rows, texts, "?")).toEqual([3]);
    expect(searchHits(rows, texts, "[")).toEqual([]);
  });

  it("finds nothing for an empty query", () => {
    expect(searchHits(rows, texts, "")).toEqual([]);
  });

  it("prefers the display text to the stored plaintext", () => {
    expect(searchHits([msg(1, "старый")], { 1: "новый" }, "старый")).toEqual([]);
  });
});

describe("lastEditable", () => {
  it("is the newest own message that is not deleted", () => {
    const rows = [
      msg(1, "a", { sender_key: ME }), msg(2, "b", { sender_key: ME }), msg(3, "c", { sender_key: ME, is_deleted: true }),
      msg(4, "d"),
    ];
    expect(lastEditable(rows, ME)?.id).toBe(2);
    expect(lastEditable([msg(1, "x")], ME)).toBeUndefined();
  });
});

describe("export", () => {
  it("writes the heading, the count, the rule and one line per message with the right names", () => {
    const rows = [msg(1, "привет", { timestamp: 1_741_762_800 }), msg(2, null, { sender_key: ME, timestamp: 1_741_766_400 })];
    const out = exportText(rows, { 2: "ответ" }, "Команда", ME, "", Date.UTC(2025, 2, 12, 9, 0));
    expect(out.split("\n")).toEqual([
      "Tarnik — история чата с Команда",
      "Экспортировано: 12.03.2025, 12:00:00",
      "Сообщений: 2",
      "=".repeat(60),
      "",
      "[12.03.2025, 10:00:00] Команда: привет",
      "[12.03.2025, 11:00:00] Я: ответ",
    ]);
    expect(exportText(rows.slice(1), {}, "x", ME, "Мой ник", 0).split("\n").pop()).toBe("[12.03.2025, 11:00:00] Мой ник: ");
  });

  it.each([
    ["Аня Смирнова", "tarnik-chat-Аня_Смирнова-42.txt"],
    ["../../etc/passwd", "tarnik-chat-______etc_passwd-42.txt"],
    ["Ωmega 😀 ё_1-2", "tarnik-chat-_mega___ё_1-2-42.txt"],
    ["", "tarnik-chat-chat-42.txt"],
  ])("names the file for %j", (title, name) => {
    expect(exportFileName(title, 42)).toBe(name);
  });
});

describe("drafts", () => {
  beforeEach(() => localStorage.clear());

  it("keeps a draft per chat and removes a blank one", () => {
    storeDraft(5, "черновик");
    storeDraft(-1, "для нового контакта");
    expect(localStorage.getItem(draftKey(5))).toBe("черновик");
    expect(readDraft(5)).toBe("черновик");
    expect(readDraft(-1)).toBe("для нового контакта");
    expect(readDraft(6)).toBe("");
    storeDraft(5, "   \n");
    expect(localStorage.getItem("tarnik_draft_5")).toBeNull();
  });
});
