import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useUiStore } from "../store";
import type { OrgChannel } from "../store/records";
import { OrgSidebar } from "./OrgSidebar";

afterEach(cleanup);

const noop = () => undefined;
const props = {
  onShowActivity: noop, onShowPeople: noop, onShowCalendar: noop, onChannelSelect: noop,
  showingActivity: false, showingPeople: false, showingCalendar: false,
};
const ch = (id: string, teamId: string, extra: Record<string, unknown> = {}): OrgChannel =>
  ({ id, org_id: "o1", team_id: teamId, name: id, type: "text", ...extra });

function deferred<T>() {
  let resolve: (v: T) => void = noop;
  const promise = new Promise<T>((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

describe("OrgSidebar", () => {
  it("without an organisation asks the user to choose one", () => {
    useUiStore.setState({ activeOrg: null });
    render(<OrgSidebar {...props} />);
    expect(screen.getByText("Выберите организацию")).toBeTruthy();
  });

  it("the activity badge counts unread entries, 99+ above 99, hidden at none; the role shows raw", () => {
    const entries = (n: number, read: boolean) => Array.from({ length: n }, (_, i) => ({ id: `${read}${i}`, is_read: read }));
    useUiStore.setState({
      activeOrg: { id: "o1", name: "Acme", role: "auditor" }, orgTeams: [],
      orgActivity: [...entries(120, false), ...entries(5, true)],
      orgLoadErrors: { orgs: null, teams: null, members: null },
    });
    render(<OrgSidebar {...props} showingActivity />);
    expect(screen.getByTestId("activity-count").textContent).toBe("99+");
    expect(screen.getByRole("button", { name: /Активность/ }).getAttribute("aria-current")).toBe("true");
    expect(screen.getByTestId("org-role").textContent).toBe("auditor");
    expect(screen.getByText("Нет команд. Создайте первую.")).toBeTruthy();
    act(() => useUiStore.setState({ orgActivity: entries(3, true) }));
    expect(screen.queryByTestId("activity-count")).toBeNull();
  });

  it("a team opened, closed and opened again while its load is on the way asks once", async () => {
    const pending = deferred<OrgChannel[]>();
    const loadOrgChannels = vi.fn(() => pending.promise);
    useUiStore.setState({
      activeOrg: { id: "o1", name: "Acme" }, orgTeams: [{ id: "t1", name: "Dev" }], orgActivity: [],
      orgLoadErrors: { orgs: null, teams: null, members: null }, loadOrgChannels,
    });
    render(<OrgSidebar {...props} />);
    const toggle = screen.getByRole("button", { name: /DEV/ });
    fireEvent.click(toggle);
    fireEvent.click(toggle);
    fireEvent.click(toggle);
    expect(loadOrgChannels).toHaveBeenCalledTimes(1);
    expect(loadOrgChannels).toHaveBeenCalledWith("o1", "t1");
    await act(async () => pending.resolve([ch("c1", "t1")]));
    expect(within(screen.getByRole("list", { name: "Dev" })).getByText("c1")).toBeTruthy();
  });

  it("choosing a channel picks its team (or none), then the channel, then tells the layout", () => {
    const order: string[] = [];
    const setActiveTeam = vi.fn((t: unknown) => order.push(`team:${(t as { id?: string } | null)?.id ?? "null"}`));
    const setActiveOrgChannel = vi.fn((c: OrgChannel | null) => order.push(`channel:${c?.id}:${c?.org_id}`));
    useUiStore.setState({
      activeOrg: { id: "o1", name: "Acme" }, activeOrgChannel: null, orgActivity: [],
      orgTeams: [{ id: "t1", name: "Dev", channels: [ch("c1", "t1"), { id: "c2", team_id: "gone", name: "c2" }] }],
      orgLoadErrors: { orgs: null, teams: null, members: null },
      loadOrgChannels: vi.fn(() => new Promise<OrgChannel[]>(noop)), setActiveTeam, setActiveOrgChannel,
    });
    render(<OrgSidebar {...props} onChannelSelect={() => order.push("layout")} />);
    fireEvent.click(screen.getByRole("button", { name: /DEV/ }));
    fireEvent.click(screen.getByText("c1"));
    fireEvent.click(screen.getByText("c2"));
    expect(order).toEqual(["team:t1", "channel:c1:o1", "layout", "team:null", "channel:c2:o1", "layout"]);
  });
});
