import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useUiStore } from "../../store";
import { UserSearchDialog } from "./UserSearchDialog";

afterEach(cleanup);

describe("UserSearchDialog", () => {
  it("hands a stranger to the add dialog and closes; a contact is marked instead", () => {
    useUiStore.setState({
      identity: { nickname: "me", public_key: "MYKEY", has_identity: true },
      contacts: [{
        id: 1, public_key: "BORISKEY0000000000", nickname: "boris", local_alias: null, status: "online",
        status_text: null, last_seen: null, notes: null, is_blocked: false, is_favorite: false, added_at: 0,
        verified: false, avatar_data: null, local_folder: null,
      }],
      lanPeers: [{ public_key: "LANKEY000000000000000", nickname: "Борис-ноут", addr: "10.0.0.2" }],
      p2pPeers: [{ peer_id: "12D3KooWBorisPeerIdentity", tarnik_pk: "P2PKEY000000000000000" }],
    });
    const onClose = vi.fn();
    const onAddContact = vi.fn();
    render(<UserSearchDialog onClose={onClose} onAddContact={onAddContact} />);
    fireEvent.change(screen.getByPlaceholderText("Никнейм, @id или публичный ключ..."), { target: { value: "бор" } });
    const hits = screen.getAllByTestId("user-search-hit");
    expect(hits.map((h) => h.textContent)).toEqual([expect.stringContaining("Борис-ноут")]);
    expect(within(hits[0]).getByText("LAN")).toBeTruthy();
    fireEvent.click(within(hits[0]).getByRole("button", { name: "+ Добавить" }));
    expect(onAddContact).toHaveBeenCalledWith({ pk: "LANKEY000000000000000", nick: "Борис-ноут" });
    expect(onClose).toHaveBeenCalledTimes(1);

    fireEvent.change(screen.getByPlaceholderText("Никнейм, @id или публичный ключ..."), { target: { value: "@bor" } });
    const [contact, peer] = screen.getAllByTestId("user-search-hit");
    expect(within(contact).getByText("✓ в контактах")).toBeTruthy();
    expect(within(contact).queryByRole("button")).toBeNull();
    expect(within(peer).getByText("P2P")).toBeTruthy();
    expect(within(peer).getByText("12D3KooWBori…")).toBeTruthy();
  });
});
