import { describe, expect, it } from "vitest";
import type { DbChat, DbContact, DbMessage } from "../../store";
import { chatTitle, collectHits, excerpt, hitTime, messageText } from "./searchRules";

function chat(id: number, extra: Partial<DbChat> = {}): DbChat {
  return {
    id, chat_type: "direct", peer_key: null, group_id: null, created_at: 0, last_message: null,
    last_message_time: null, unread_count: 0, group_name: null, ...extra,
  };
}

function contact(pk: string, nickname: string, alias: string | null = null): DbContact {
  return {
    id: 1, public_key: pk, nickname, local_alias: alias, status: "offline", status_text: null, last_seen: null,
    notes: null, is_blocked: false, is_favorite: false, added_at: 0, verified: false, avatar_data: null, local_folder: null,
  };
}

function msg(id: number, chatId: number, plaintext: string | null, content: string | null = null): DbMessage {
  return {
    id, chat_id: chatId, sender_key: "X", content, content_type: "text", timestamp: 1_700_000_000, status: "sent",
    reply_to: null, edited_at: null, is_deleted: false, plaintext,
  };
}

describe("chatTitle", () => {
  const contacts = [contact("PKANNA", "anna", "Аня"), contact("PKBORIS", "boris"), contact("PKNONAME", "")];
  it.each([
    [chat(1, { chat_type: "group", group_name: "Проект" }), "Проект"],
    [chat(2, { chat_type: "group", group_name: null }), "Группа"],
    [chat(3, { chat_type: "group", group_name: "" }), "Группа"],
    [chat(4, { peer_key: "PKANNA" }), "Аня"],
    [chat(5, { peer_key: "PKBORIS" }), "boris"],
    [chat(6, { peer_key: "PKNONAME" }), "PKNONAME"],
    [chat(7, { peer_key: "UNKNOWNKEY1234567890" }), "UNKNOWNKEY12"],
    [chat(8, { peer_key: null }), "Чат"],
  ])("%#: %s", (c, title) => {
    expect(chatTitle(c, contacts)).toBe(title);
  });
});

describe("messageText", () => {
  it("takes the plain text, else the content, else nothing", () => {
    expect(messageText(msg(1, 1, "текст", "{}"))).toBe("текст");
    expect(messageText(msg(1, 1, null, "сырой"))).toBe("сырой");
    expect(messageText(msg(1, 1, "", "сырой"))).toBe("");
    expect(messageText(msg(1, 1, null, null))).toBe("");
  });
});

describe("excerpt", () => {
  const long = `${"a".repeat(40)}НАЙДИ${"b".repeat(60)}`;
  it.each([
    ["short text with match", "match", "…short text with match…"],
    [long, "найди", `…${"a".repeat(30)}НАЙДИ${"b".repeat(50)}…`],
    [`x${"c".repeat(100)}`, "zz", `…x${"c".repeat(79)}…`],
    ["a.b (x)", "(X)", "…a.b (x)…"],
  ])("%#", (text, query, out) => {
    expect(excerpt(text, query)).toBe(out);
  });
});

describe("collectHits", () => {
  it("walks the chats in list order and stops at 100 hits", () => {
    const chats = [chat(3), chat(1), chat(2)];
    const rows: Record<number, DbMessage[]> = {
      3: Array.from({ length: 60 }, (_, i) => msg(300 + i, 3, `привет ${i}`)),
      1: [msg(100, 1, "нет"), ...Array.from({ length: 60 }, (_, i) => msg(101 + i, 1, `ПРИВЕТ ${i}`))],
      2: Array.from({ length: 10 }, (_, i) => msg(200 + i, 2, `привет ${i}`)),
    };
    const hits = collectHits(chats, (id) => rows[id], "Привет");
    expect(hits).toHaveLength(100);
    expect(hits.slice(0, 60).every((h) => h.chat.id === 3)).toBe(true);
    expect(hits.slice(60).every((h) => h.chat.id === 1)).toBe(true);
    expect(hits[60].message.id).toBe(101);
    expect(hits[99].message.id).toBe(140);
  });

  it("matches literally, searches the content when there is no plain text, and skips chats not loaded", () => {
    const chats = [chat(1), chat(2)];
    const rows: Record<number, DbMessage[]> = {
      1: [msg(1, 1, "a.c"), msg(2, 1, "abc"), msg(3, 1, null, "x a.c y"), msg(4, 1, null, null)],
    };
    expect(collectHits(chats, (id) => rows[id], "a.c").map((h) => h.message.id)).toEqual([1, 3]);
  });
});

describe("hitTime", () => {
  it("gives the local date and time in the Russian form", () => {
    const t = new Date(2025, 2, 5, 14, 7).getTime() / 1000;
    expect(hitTime(t)).toBe("05.03.2025, 14:07");
  });
});
