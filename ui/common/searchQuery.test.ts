import { describe, expect, it } from "vitest";
import { searchHits } from "../chat/contacts/rules";
import { sidebarRows } from "../chat/sidebar/rules";
import type { DbContact } from "../store/records";
import { isSearchable } from "./searchQuery";

const BEAR: DbContact = {
  id: 1, public_key: "BEARKEY1", nickname: "🐻", local_alias: null, status: "offline", status_text: null,
  last_seen: null, notes: null, is_blocked: false, is_favorite: false, added_at: 0, verified: false,
  avatar_data: null, local_folder: null,
};

// Every place that decides whether a query is long enough follows the one rule: characters,
// not UTF-16 units, of the query without its surrounding blanks.
describe("the minimum search length", () => {
  it.each([
    ["", false],
    ["a", false],
    ["  a  ", false],
    ["🐻", false], // one character in two UTF-16 units
    ["𝔸", false],
    ["ab", true],
    ["🐻🐻", true],
    [" аб ", true],
  ])("%j searchable: %s", (q, ok) => {
    expect(isSearchable(q)).toBe(ok);
  });

  it("holds in the user search and in the contact list's message section", () => {
    expect(searchHits("🐻", [BEAR], [], [], "")).toEqual([]);
    expect(searchHits("🐻🐻", [{ ...BEAR, nickname: "🐻🐻" }], [], [], "")).toHaveLength(1);
    const rows = (search: string) => sidebarRows({
      contacts: [], chats: [], lanPeers: [], p2pPeers: [], search, searchResults: [], collapsed: new Set(),
    });
    expect(rows("🐻").some((r) => r.kind === "section")).toBe(false);
    expect(rows("🐻🐻").some((r) => r.kind === "section")).toBe(true);
  });
});
