import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useUiStore } from "../../store";
import { OrgMemberCard } from "./OrgMemberCard";

afterEach(cleanup);

describe("OrgMemberCard", () => {
  it("a known member: picture only from a safe source, name as text, owner badge, joining date", () => {
    useUiStore.setState({ activeOrg: { id: "o1", owner_pk: "K1" } });
    const onClose = vi.fn();
    render(<OrgMemberCard senderPk="K1" myPk="K1" onClose={onClose}
      member={{ user_pk: "K1", nickname: "<b>Анна</b>", role: "admin", avatar_url: "javascript:alert(1)",
        joined_at: "2025-03-05T10:00:00Z" }} />);
    expect(screen.getByTestId("org-card-name").textContent).toBe("<b>Анна</b> (вы)");
    expect(screen.getByTestId("org-card-name").querySelector("b")).toBeNull();
    expect(screen.getByTestId("org-avatar").tagName).toBe("SPAN");
    expect(screen.getByTestId("org-avatar").textContent).toBe("<B");
    expect(screen.getByTestId("role-badge").textContent).toBe("Владелец");
    expect(screen.getByText(/^Участник с 5 марта 2025/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Закрыть" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("an unknown sender: the key's start, a member badge, no date", () => {
    useUiStore.setState({ activeOrg: { id: "o1", owner_pk: "OTHER" } });
    render(<OrgMemberCard member={null} senderPk="SENDERKEY1234567890" myPk="ME" onClose={() => undefined} />);
    expect(screen.getByTestId("org-card-name").textContent).toBe("SENDERKEY1234567…");
    expect(screen.getByTestId("role-badge").textContent).toBe("Участник");
    expect(screen.queryByText(/Участник с/)).toBeNull();
    const avatar = screen.getByTestId("org-avatar");
    expect(avatar.textContent).toBe("SE");
  });

  it("a picture with a safe source is drawn", () => {
    render(<OrgMemberCard senderPk="K2" myPk="ME" onClose={() => undefined}
      member={{ user_pk: "K2", nickname: "Боря", role: "guest", avatar_url: "https://example.org/b.png" }} />);
    const img = screen.getByTestId("org-avatar");
    expect(img.tagName).toBe("IMG");
    expect(img.getAttribute("src")).toBe("https://example.org/b.png");
    expect(screen.getByTestId("role-badge").textContent).toBe("Гость");
  });
});
