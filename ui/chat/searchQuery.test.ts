import { describe, expect, it } from "vitest";
import type { DbContact } from "../store/records";
import { searchHits } from "./contacts/rules";
import { sidebarRows } from "./sidebar/rules";

const BEAR: DbContact = {
  id: 1, public_key: "BEARKEY1", nickname: "🐻", local_alias: null, status: "offline", status_text: null,
  last_seen: null, notes: null, is_blocked: false, is_favorite: false, added_at: 0, verified: false,
  avatar_data: null, local_folder: null,
};

// The chat's two searches follow the one rule of common/searchQuery.ts.
describe("the minimum search length in the chat", () => {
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
