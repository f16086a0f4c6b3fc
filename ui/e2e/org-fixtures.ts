// Organisations for page tests: a signed-in user who belongs to an organisation with teams and
// channels, and the few steps that open one of its channels.
//
//   import { openOrgChannel, seedOrg } from "./org-fixtures";
//
//   test("…", async ({ page, harness }) => {
//     const world = seedOrg(harness);               // signs in (frame-fixtures' signIn) too
//     await openMain(page, harness);                // from ./frame-fixtures
//     await openOrgChannel(page, "Acme", "Разработка", "общий");
//     // the store now has activeOrg = world.orgs[0], activeOrgChannel = that channel, and
//     // the content area shows the organisation channel view
//   });
//
// seedOrg(harness, overrides?) answers the organisation commands from a world object that a
// test may change at any time (handlers read it at call time): server_get_orgs,
// server_get_org_teams, server_get_org_channels, server_list_org_members, server_create_org,
// server_join_org, server_create_team, server_create_org_channel, server_create_org_invite,
// and empty answers for what opening a channel asks
// (server_get_org_messages → [], server_get_pinned_org_message → null,
// server_get_active_meeting → null). Override any of them afterwards with harness.handle().
// The default world: the user ME ("me") is the owner of "Acme" (id "org1") with Anna as admin
// and Boris as member; team "Разработка" (team1) has "общий" (ch1, text) and "объявления"
// (ch2, announcements); team "Дизайн" (team2) has "макеты" (ch3, text).
import type { Locator, Page, TestInfo } from "@playwright/test";
import { expect, type Harness } from "./harness";
import { ANNA, BORIS, ME, signIn, type World } from "./frame-fixtures";

export { ANNA, BORIS, ME };

export type Obj = Record<string, unknown> & { id: string };

// Pictures of the page for a look by eye: with the test's output, and in TARNIK_SHOT_DIR when
// that is set.
const SHOTS = process.env.TARNIK_SHOT_DIR;

export async function shot(page: Page, testInfo: TestInfo, name: string): Promise<void> {
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

export interface OrgWorld {
  orgs: Obj[];
  // By organisation id.
  teams: Record<string, Obj[]>;
  // By team id.
  channels: Record<string, Obj[]>;
  // By organisation id.
  members: Record<string, Record<string, unknown>[]>;
  // Invitation tokens the join command accepts, and the organisation each one joins.
  invites: Record<string, Obj>;
  chat: World;
}

export function org(id: string, name: string, extra: Record<string, unknown> = {}): Obj {
  return { id, name, avatar_url: "", role: "owner", member_count: 3, owner_pk: ME, ...extra };
}

export function team(id: string, orgId: string, name: string, extra: Record<string, unknown> = {}): Obj {
  return { id, org_id: orgId, name, description: "", is_private: false, ...extra };
}

export function orgChannel(id: string, orgId: string, teamId: string, name: string, type = "text",
  extra: Record<string, unknown> = {}): Obj {
  return { id, org_id: orgId, team_id: teamId, name, type, is_private: false, unread_count: 0, ...extra };
}

export function member(pk: string, nickname: string, role: string, joinedAt = "2025-03-05T10:00:00Z",
  extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { user_pk: pk, nickname, role, avatar_url: "", joined_at: joinedAt, ...extra };
}

export function defaultOrgWorld(): Omit<OrgWorld, "chat"> {
  return {
    orgs: [org("org1", "Acme")],
    teams: { org1: [team("team1", "org1", "Разработка"), team("team2", "org1", "Дизайн")] },
    channels: {
      team1: [orgChannel("ch1", "org1", "team1", "общий"), orgChannel("ch2", "org1", "team1", "объявления", "announcements")],
      team2: [orgChannel("ch3", "org1", "team2", "макеты")],
    },
    members: {
      org1: [member(ME, "me", "owner"), member(ANNA, "anna", "admin", "2025-04-01T09:00:00Z"),
        member(BORIS, "boris", "member", "2025-06-15T12:00:00Z")],
    },
    invites: {},
  };
}

let counter = 0;

export function seedOrg(harness: Harness, overrides: Partial<Omit<OrgWorld, "chat">> = {}, chat: Partial<World> = {}): OrgWorld {
  const w: OrgWorld = { ...defaultOrgWorld(), ...overrides, chat: signIn(harness, chat) };
  const id = (prefix: string) => `${prefix}-new-${++counter}`;
  harness.handle("server_get_orgs", () => w.orgs);
  harness.handle("server_get_org_teams", (a) => w.teams[String(a.orgId)] ?? []);
  harness.handle("server_get_org_channels", (a) => w.channels[String(a.teamId)] ?? []);
  harness.handle("server_list_org_members", (a) => w.members[String(a.orgId)] ?? []);
  harness.handle("server_create_org", (a) => {
    const o = org(id("org"), String(a.name), { member_count: 1 });
    w.orgs.push(o);
    w.teams[o.id] = [];
    w.members[o.id] = [member(ME, "me", "owner", new Date().toISOString())];
    return o;
  });
  harness.handle("server_join_org", (a) => {
    const o = w.invites[String(a.token)];
    if (!o) return null;
    if (!w.orgs.some((x) => x.id === o.id)) w.orgs.push(o);
    return o;
  });
  harness.handle("server_create_team", (a) => {
    const t = team(id("team"), String(a.orgId), String(a.name), { is_private: a.isPrivate });
    (w.teams[t.org_id as string] ??= []).push(t);
    return t;
  });
  harness.handle("server_create_org_channel", (a) => {
    const c = orgChannel(id("ch"), String(a.orgId), String(a.teamId), String(a.name), String(a.channelType),
      { is_private: a.isPrivate });
    (w.channels[String(a.teamId)] ??= []).push(c);
    return c;
  });
  harness.handle("server_create_org_invite", (a) => ({
    token: `inv-${++counter}`, org_id: a.orgId, role: a.role, expires_in: a.expiresIn,
  }));
  harness.handle("server_get_org_messages", () => []);
  harness.handle("server_get_pinned_org_message", () => null);
  harness.handle("server_get_active_meeting", () => null);
  return w;
}

// The rail's button of an organisation (by its name).
export function railOrg(page: Page, name: string) {
  return page.getByTestId("navrail").getByRole("button", { name, exact: true });
}

// Chooses the organisation on the rail and waits for its column.
export async function openOrg(page: Page, name: string): Promise<void> {
  await railOrg(page, name).click();
  await expect(page.getByTestId("org-name")).toHaveText(name);
}

// Opens a team of the organisation column when it is closed. The teams arrive after the
// column's name: the toggle is waited for before its state is read, since a team not drawn yet
// has no closed toggle either, and taking that for an open team left its channels hidden.
export async function openTeam(teamItem: Locator): Promise<void> {
  const toggle = teamItem.locator("button.org-team-toggle");
  await expect(toggle).toBeVisible();
  if ((await toggle.getAttribute("aria-expanded")) !== "true") await toggle.click();
  await expect(toggle).toHaveAttribute("aria-expanded", "true");
}

// Opens a team in the organisation column (when closed) and clicks one of its channels.
export async function openOrgChannel(page: Page, orgName: string, teamName: string, channelName: string): Promise<void> {
  await openOrg(page, orgName);
  const teamItem = page.getByTestId("org-team")
    .filter({ has: page.getByTestId("team-name").getByText(teamName.toUpperCase(), { exact: true }) });
  await openTeam(teamItem);
  const channel = teamItem.getByTestId("org-channel")
    .filter({ has: page.locator(".org-channel-name").getByText(channelName, { exact: true }) }).first();
  await channel.click();
  await expect(channel).toHaveAttribute("aria-current", "true");
}
