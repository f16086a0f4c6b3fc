import { describe, expect, it } from "vitest";
import type { DbChat, SearchResult } from "../../store/records";
import {
  allFolders, COLLAPSED_KEY, filterContacts, listedName, hitLine, hitTitle, readCollapsed, sidebarRows, statusColor,
  myStatusLabel, toggled, writeCollapsed, type RowsInput, type SidebarContact, type SidebarRow,
} from "./rules";

const HEX44 = "ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34";

function contact(pk: string, nickname: string, extra: Partial<SidebarContact> = {}): SidebarContact {
  return {
    id: 1, public_key: pk, nickname, local_alias: null, status: "offline", status_text: null, last_seen: null,
    notes: null, is_blocked: false, is_favorite: false, added_at: 0, verified: false, avatar_data: null,
    local_folder: null, ...extra,
  };
}

function chat(id: number, extra: Partial<DbChat> = {}): DbChat {
  return {
    id, chat_type: "direct", peer_key: null, group_id: null, created_at: 0, last_message: null,
    last_message_time: null, unread_count: 0, group_name: null, ...extra,
  };
}

function hit(extra: Partial<SearchResult> = {}): SearchResult {
  return {
    msg_id: 1, chat_id: 1, sender_key: "PEER", plaintext: "привет", timestamp: 1_700_000_000, content_type: "text",
    chat_type: "direct", peer_key: "PEER", group_id: null, ...extra,
  };
}

const CONTACTS = [
  contact(HEX44, "Anna", { local_alias: "Аня", custom_id: "anna_k" }),
  contact("FF00FF00FF00FF00FF00FF00FF00FF00FF00aa", "boris"),
  contact("KEYVIKA000000000000000000000000000000000", "Vika", { custom_id: null }),
];

// What a run of rows reads like: headers by title, contacts by nickname, others by kind.
function outline(rows: SidebarRow[]): string[] {
  return rows.map((r) => {
    switch (r.kind) {
      case "section":
        return `# ${r.title}`;
      case "folder":
        return `${r.collapsed ? "▸" : "▾"} ${r.title} (${r.count})`;
      case "contact":
        return r.contact.nickname;
      case "group":
        return `group ${r.chat.id}`;
      case "lan":
        return `lan ${r.peer.nickname}`;
      case "p2p":
        return `p2p ${r.key}`;
      case "hit":
        return `hit ${r.hit.msg_id}`;
      case "note":
        return `~ ${r.text}`;
    }
  });
}

function rows(over: Partial<RowsInput>): string[] {
  return outline(sidebarRows({
    contacts: [], chats: [], lanPeers: [], p2pPeers: [], search: "", searchResults: [], collapsed: new Set(), ...over,
  }));
}

describe("filterContacts", () => {
  it.each([
    ["", ["Anna", "boris", "Vika"]],
    ["   ", ["Anna", "boris", "Vika"]],
    // the name, the alias, the key and the short ID, ignoring case
    ["anN", ["Anna"]],
    ["АНЯ", ["Anna"]],
    ["  vik ", ["Vika"]],
    ["keyvika", ["Vika"]],
    ["nna_", ["Anna"]],
    // "@" looks at the short ID only; alone, it matches every contact (an absent ID is empty)
    ["@", ["Anna", "boris", "Vika"]],
    ["@ANNA", ["Anna"]],
    ["@boris", []],
    // 32 or more hex digits: a key prefix only
    [HEX44.slice(0, 32).toUpperCase(), ["Anna"]],
    [HEX44.slice(2, 34), []],
    // 31 digits are looked for anywhere, like any text
    [HEX44.slice(2, 33), ["Anna"]],
    ["00ff00ff00ff00ff00ff00ff00ff00ff00aa", []],
    // characters that mean something to a pattern are just characters
    [".*", []],
    ["(", []],
  ])("%j keeps %j", (q, expected) => {
    expect(filterContacts(CONTACTS, q).map((c) => c.nickname)).toEqual(expected);
  });

  it("sees a record's new fields once the list is reloaded with new records", () => {
    const first = [contact("K1", "old")];
    expect(filterContacts(first, "new")).toEqual([]);
    expect(filterContacts([{ ...first[0], nickname: "new" }], "new").map((c) => c.nickname)).toEqual(["new"]);
  });
});

describe("sidebarRows", () => {
  const fav = (pk: string, nick: string, folder: string | null = null) =>
    contact(pk, nick, { is_favorite: true, local_folder: folder });
  const inFolder = (pk: string, nick: string, folder: string) => contact(pk, nick, { local_folder: folder });

  it.each<[string, SidebarContact[], string[]]>([
    ["no favourites, no folders: one run without a heading", [contact("A", "a"), contact("B", "b")], ["a", "b"]],
    ["favourites and no folders: the rest under «Контакты»", [contact("A", "a"), fav("B", "b")],
      ["# Избранные", "b", "# Контакты", "a"]],
    ["only favourites: no «Контакты» heading", [fav("B", "b")], ["# Избранные", "b"]],
    ["folders sorted, then the contacts without one under «Все контакты»",
      [inFolder("A", "a", "Работа"), contact("B", "b"), inFolder("C", "c", "Друзья"), inFolder("D", "d", "Работа")],
      ["▾ Друзья (1)", "c", "▾ Работа (2)", "a", "d", "▾ Все контакты (1)", "b"]],
    ["every contact in a folder: no «Все контакты»", [inFolder("A", "a", "Работа")], ["▾ Работа (1)", "a"]],
    ["a favourite in a folder shows only among the favourites, and its folder is not listed",
      [fav("A", "a", "Тайное"), inFolder("B", "b", "Работа"), contact("C", "c")],
      ["# Избранные", "a", "▾ Работа (1)", "b", "▾ Все контакты (1)", "c"]],
  ])("%s", (_name, contacts, expected) => {
    expect(rows({ contacts })).toEqual(expected);
  });

  it("folds a collapsed folder and the group without a folder, keeping their headers", () => {
    const contacts = [inFolder("A", "a", "Работа"), contact("B", "b"), inFolder("C", "c", "Друзья")];
    expect(rows({ contacts, collapsed: new Set(["Работа", "__unassigned__"]) }))
      .toEqual(["▾ Друзья (1)", "c", "▸ Работа (1)", "▸ Все контакты (1)"]);
  });

  it("folder names come from the filtered contacts only; the move panel offers those of all contacts", () => {
    const contacts = [inFolder("A", "anna", "Работа"), inFolder("B", "boris", "Друзья"), fav("C", "c", "Тайное")];
    expect(rows({ contacts, search: "bor" }).slice(0, 2)).toEqual(["▾ Друзья (1)", "boris"]);
    expect(allFolders(contacts)).toEqual(["Друзья", "Работа", "Тайное"]);
  });

  it("lists groups in chat order, unfiltered, and links each contact to its direct chat", () => {
    const chats = [chat(3, { chat_type: "group" }), chat(1, { peer_key: "A", unread_count: 4 }), chat(2, { chat_type: "group" })];
    const built = sidebarRows({
      contacts: [contact("A", "a"), contact("B", "b")], chats, lanPeers: [], p2pPeers: [], search: "zzz",
      searchResults: [], collapsed: new Set(),
    });
    expect(outline(built)).toEqual(["# Группы", "group 3", "group 2", "# Сообщения", "~ Ничего не найдено"]);
    const all = sidebarRows({ contacts: [contact("A", "a"), contact("B", "b")], chats, lanPeers: [], p2pPeers: [],
      search: "", searchResults: [], collapsed: new Set() });
    const linked = all.filter((r) => r.kind === "contact").map((r) => (r.kind === "contact" ? r.chat?.id ?? null : 0));
    expect(linked).toEqual([1, null]);
  });

  it("offers only peers that are not contacts, P2P ones only with a key that no one else has", () => {
    expect(rows({
      contacts: [contact("A", "a")],
      lanPeers: [{ public_key: "A", nickname: "a-lan", addr: "1" }, { public_key: "L", nickname: "lena", addr: "2" }],
      p2pPeers: [
        { peer_id: "p1", tarnik_pk: "A", addrs: [] },
        { peer_id: "p2", tarnik_pk: "L", addrs: [] },
        { peer_id: "p3", tarnik_pk: null, addrs: [] },
        { peer_id: "p4", tarnik_pk: "Z", addrs: ["/ip4/1"] },
      ],
    })).toEqual(["a", "# Рядом (LAN)", "lan lena", "# Интернет (P2P)", "p2p Z"]);
  });

  it.each<[string, string, SearchResult[], boolean | undefined, string[]]>([
    ["one character: no message section", "a", [], undefined, []],
    ["two characters, none found", " ab ", [], undefined, ["# Сообщения", "~ Ничего не найдено"]],
    ["two characters, still waiting for the search", "ab", [], false, ["# Сообщения"]],
    ["hits counted in the heading", "ab", [hit({ msg_id: 7 }), hit({ msg_id: 8 })], true,
      ["# Сообщения (2)", "hit 7", "hit 8"]],
  ])("message hits: %s", (_name, search, searchResults, searchAsked, expected) => {
    expect(rows({ search, searchResults, searchAsked })).toEqual(expected);
  });
});

describe("texts", () => {
  it.each([
    ["online", "В сети", "--online"],
    ["away", "Отошёл", "--away"],
    ["dnd", "Не беспокоить", "--busy"],
    ["na", "Недоступен", "--offline"],
    ["invisible", "Невидимка", "--text-muted"],
    ["на пляже", "на пляже", "--offline"],
  ])("status %s reads %s with %s", (status, label, color) => {
    expect(myStatusLabel(status)).toBe(label);
    expect(statusColor(status)).toBe(color);
  });

  it("names a hit by the contact, the group or neither", () => {
    const contacts = [contact("PEER", "petya", { local_alias: "Петя" }), contact("NICK", "nick")];
    const chats = [chat(5, { chat_type: "group", group_id: "g-0123456789abcdef", group_name: null }),
      chat(6, { chat_type: "group", group_id: "g-named", group_name: "Семья" })];
    expect(hitTitle(hit(), contacts, chats)).toBe("Петя");
    expect(hitTitle(hit({ peer_key: "NICK" }), contacts, chats)).toBe("nick");
    expect(hitTitle(hit({ peer_key: "UNKNOWNKEY12345" }), contacts, chats)).toBe("UNKNOWNKEY…");
    expect(hitTitle(hit({ chat_type: "group", group_id: "g-0123456789abcdef" }), contacts, chats)).toBe("g-0123456789…");
    // a loaded group is named by its id even when it has a name
    expect(hitTitle(hit({ chat_type: "group", group_id: "g-named" }), contacts, chats)).toBe("g-named…");
    expect(hitTitle(hit({ chat_type: "group", group_id: "g-gone" }), contacts, chats)).toBe("Группа");
    expect(hitTitle(hit({ chat_type: "channel" }), contacts, chats)).toBe("Чат");
  });

  it("lists a contact under its nickname, never its local alias", () => {
    expect(listedName(contact("PEER", "petya", { local_alias: "Петя" }))).toBe("petya");
    expect(listedName(contact("KEY0123456789", "", { local_alias: "Петя" }))).toBe("KEY0123456…");
  });

  it("marks own and file hits and cuts the text at 60 characters", () => {
    const long = "я".repeat(61);
    expect(hitLine(hit({ sender_key: "ME", plaintext: "текст" }), "ME")).toBe("Вы: текст");
    expect(hitLine(hit({ content_type: "file", plaintext: "отчёт.pdf" }), "ME")).toBe("📎 отчёт.pdf");
    expect(hitLine(hit({ plaintext: long }), null)).toBe(`${"я".repeat(60)}…`);
    expect(hitLine(hit({ plaintext: "я".repeat(60) }), null)).toBe("я".repeat(60));
  });
});

describe("collapsed folders", () => {
  const store = (value: string | null) => ({ getItem: (k: string) => (k === COLLAPSED_KEY ? value : null) });

  it.each([
    [null, []],
    ["", []],
    ["not json", []],
    ['{"a":1}', []],
    ['["Работа", 3, "__unassigned__", null]', ["Работа", "__unassigned__"]],
  ])("reads %j as %j", (raw, expected) => {
    expect([...readCollapsed(store(raw))]).toEqual(expected);
  });

  it("reads nothing from a storage that refuses, and ignores a refused write", () => {
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    };
    expect(readCollapsed(refusing).size).toBe(0);
    expect(() => writeCollapsed(new Set(["a"]), refusing)).not.toThrow();
  });

  it("writes the set as a JSON array and toggles names in and out", () => {
    const saved: Record<string, string> = {};
    const next = toggled(toggled(new Set(["a"]), "b"), "a");
    writeCollapsed(next, { setItem: (k, v) => void (saved[k] = v) });
    expect(JSON.parse(saved[COLLAPSED_KEY])).toEqual(["b"]);
  });
});
