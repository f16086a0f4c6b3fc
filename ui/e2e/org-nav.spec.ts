// The organisation rail, column, dialogs, people directory and member card. Organisations are
// seeded with ./org-fixtures (read its header to reuse it).
import type { Locator, Page } from "@playwright/test";
import { test, expect } from "./harness";
import { openMain } from "./frame-fixtures";
import {
  ANNA, BORIS, ME, member, openOrg, openOrgChannel, org, orgChannel, railOrg, seedOrg, shot, team,
} from "./org-fixtures";

// A 1×1 picture for the organisation that has one.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

const column = (page: Page) => page.getByTestId("org-sidebar");
const teamItem = (page: Page, name: string): Locator => page.getByTestId("org-team")
  .filter({ has: page.getByTestId("team-name").getByText(name.toUpperCase(), { exact: true }) });
const channelNames = (scope: Locator) => scope.locator(".org-channel-name");
const args = (calls: { args: Record<string, unknown> }[]) => calls.map((c) => c.args);

test.describe("the rail", () => {
  test("organisations in list order with two letters or a safe picture; a click chooses one and the org section",
    async ({ page, harness }, testInfo) => {
      const world = seedOrg(harness, {
        orgs: [
          org("org1", "Acme"),
          org("org2", "ab", { role: "member" }),
          org("org3", "Картинка", { avatar_url: "https://example.org/logo.png" }),
          org("org4", "Злая", { avatar_url: "javascript:alert(1)" }),
        ],
      });
      await page.route("https://example.org/**", (r) => r.fulfill({ status: 200, contentType: "image/png", body: PNG }));
      await openMain(page, harness);
      const buttons = page.getByTestId("rail-org");
      await expect(buttons).toHaveCount(4);
      expect(await buttons.evaluateAll((b) => b.map((x) => x.getAttribute("title")))).toEqual(["Acme", "ab", "Картинка", "Злая"]);
      await expect(railOrg(page, "Acme")).toHaveText("AC");
      await expect(railOrg(page, "ab")).toHaveText("AB");
      await expect(railOrg(page, "Картинка").locator("img")).toHaveAttribute("src", "https://example.org/logo.png");
      await expect(railOrg(page, "Злая").locator("img")).toHaveCount(0);
      await expect(railOrg(page, "Злая")).toHaveText("ЗЛ");
      // Asked for once the user is known, and again when the server link comes up.
      await expect.poll(() => harness.calls("server_get_orgs").length).toBe(1);
      world.orgs.push(org("org5", "Поздняя"));
      await harness.emit("server-connected");
      await expect(page.getByTestId("rail-org")).toHaveCount(5);
      expect(harness.calls("server_get_orgs")).toHaveLength(2);
      world.orgs.pop();

      // Nothing is active in the direct-message section; the org button lights up with the section.
      const dms = page.getByRole("button", { name: "Личные сообщения" });
      await expect(dms).toHaveClass(/active/);
      await openOrgChannel(page, "Acme", "Разработка", "общий");
      await expect(page.getByTestId("rail-org")).toHaveCount(5);
      expect(args(harness.calls("server_get_org_teams"))).toEqual([{ orgId: "org1" }]);
      expect(args(harness.calls("server_list_org_members"))).toEqual([{ orgId: "org1" }]);
      expect(args(harness.calls("server_get_org_channels"))).toEqual([{ orgId: "org1", teamId: "team1" }]);
      await expect(railOrg(page, "Acme")).toHaveAttribute("aria-current", "true");
      await expect(railOrg(page, "Acme")).toHaveClass(/active/);
      await expect(dms).not.toHaveClass(/active/);
      await shot(page, testInfo, "org-rail-sidebar");

      // Back to the messages: the organisation button is no longer shown as chosen.
      await dms.click();
      await expect(page.getByTestId("sidebar")).toBeVisible();
      await expect(railOrg(page, "Acme")).not.toHaveClass(/active/);

      // Another organisation forgets the last one's channel.
      await openOrg(page, "ab");
      await expect(page.getByTestId("org-role")).toHaveText("member");
      await expect(page.getByTestId("org-channel")).toHaveCount(0);
    });

  test("the focus flag is kept under focus_mode; the support dot follows supportUnread; settings are never active",
    async ({ page, harness }) => {
      seedOrg(harness);
      await page.addInitScript(() => {
        if (!sessionStorage.getItem("seeded")) {
          localStorage.setItem("focus_mode", "1");
          sessionStorage.setItem("seeded", "1");
        }
      });
      await openMain(page, harness);
      const rail = page.getByTestId("navrail");
      const on = rail.getByRole("button", { name: "Режим фокуса включён (нажми для отключения)" });
      await expect(on).toHaveAttribute("aria-pressed", "true");
      await expect(on).toHaveClass(/active/);
      await on.click();
      const off = rail.getByRole("button", { name: "Режим фокуса", exact: true });
      await expect(off).toHaveAttribute("aria-pressed", "false");
      expect(await page.evaluate(() => localStorage.getItem("focus_mode"))).toBe("0");
      await page.reload();
      await expect(rail.getByRole("button", { name: "Режим фокуса", exact: true })).toBeVisible();
      await rail.getByRole("button", { name: "Режим фокуса", exact: true }).click();
      expect(await page.evaluate(() => localStorage.getItem("focus_mode"))).toBe("1");

      await expect(page.getByTestId("support-dot")).toHaveCount(0);
      await rail.getByRole("button", { name: "Поддержка" }).click();
      await expect(rail.getByRole("button", { name: "Поддержка" })).toHaveClass(/active/);
      await expect(rail.getByRole("button", { name: "Настройки" })).not.toHaveClass(/active/);
    });
});

test.describe("create and join", () => {
  test("a new organisation, then a team from the development template: its channels appear in order",
    async ({ page, harness }, testInfo) => {
      const world = seedOrg(harness, { orgs: [] });
      await openMain(page, harness);
      await page.getByRole("button", { name: "Создать или вступить в организацию" }).click();
      const dialog = page.getByRole("dialog", { name: "Организация" });
      await expect(dialog.getByRole("tab", { name: "Создать" })).toHaveAttribute("aria-selected", "true");
      const input = dialog.getByPlaceholder("Название организации");
      await expect(input).toBeFocused();
      const create = dialog.getByRole("button", { name: "Создать", exact: true });
      await expect(create).toBeDisabled();
      await input.fill("   ");
      await expect(create).toBeDisabled();
      await input.fill("  Ромашка  ");
      await shot(page, testInfo, "org-create-dialog");
      await input.press("Enter");
      await expect(dialog).toHaveCount(0);
      expect(args(harness.calls("server_create_org")))
        .toEqual([{ name: "Ромашка", slug: null, description: "", avatarUrl: "" }]);
      // The new organisation is chosen and shown.
      await expect(railOrg(page, "Ромашка")).toHaveAttribute("aria-current", "true");
      await expect(page.getByTestId("org-name")).toHaveText("Ромашка");
      await expect(page.getByTestId("org-role")).toHaveText("owner");
      await expect(column(page).getByText("Нет команд. Создайте первую.")).toBeVisible();
      const orgId = world.orgs[0].id;

      // A team from the "dev" template; its record already carries #general. The second
      // template channel fails and is left out.
      let n = 0;
      harness.handle("server_create_team", (a) => team("team-dev", String(a.orgId), String(a.name),
        { channels: [orgChannel("gen", String(a.orgId), "team-dev", "general", "general")] }));
      harness.handle("server_create_org_channel", (a) => {
        n += 1;
        if (n === 2) throw "Not authenticated";
        return orgChannel(`c${n}`, String(a.orgId), String(a.teamId), String(a.name));
      });
      await column(page).getByRole("button", { name: "+ Добавить команду" }).click();
      const teamDialog = page.getByRole("dialog", { name: "Новая команда" });
      const templates = teamDialog.getByTestId("team-template");
      await expect(templates).toHaveText([/Пустая.*Только #general/, /Разработка/, /Маркетинг/, /Проект/]);
      await expect(templates.first()).toHaveAttribute("aria-pressed", "true");
      await teamDialog.getByPlaceholder("Название").fill(" Бэкенд ");
      await teamDialog.getByRole("button", { name: /Разработка/ }).click();
      await expect(teamDialog.getByRole("button", { name: /Разработка/ })).toHaveAttribute("aria-pressed", "true");
      await shot(page, testInfo, "org-new-team-dialog");
      await teamDialog.getByRole("button", { name: "Создать", exact: true }).click();
      await expect(teamDialog).toHaveCount(0);

      expect(args(harness.calls("server_create_team")))
        .toEqual([{ orgId, name: "Бэкенд", description: "", isPrivate: false }]);
      expect(args(harness.calls("server_create_org_channel"))).toEqual(["задачи", "код", "ревью", "релизы"].map((name) => (
        { orgId, teamId: "team-dev", name, channelType: "text", isPrivate: false })));
      const dev = teamItem(page, "Бэкенд");
      await expect(dev.getByRole("button", { expanded: true })).toBeVisible();
      await expect(channelNames(dev)).toHaveText(["general", "задачи", "ревью", "релизы"]);
      // Created lists are remembered: closing and opening the team asks the server nothing.
      await dev.getByRole("button", { expanded: true }).click();
      await dev.getByRole("button", { expanded: false }).click();
      await expect(channelNames(dev)).toHaveText(["general", "задачи", "ревью", "релизы"]);
      expect(harness.calls("server_get_org_channels")).toEqual([]);
    });

  test("join with a token: sent trimmed, the organisation goes last and is chosen; failures keep the dialog open",
    async ({ page, harness }) => {
      const world = seedOrg(harness);
      world.invites["inv-42"] = org("org9", "Гильдия", { role: "member", owner_pk: ANNA });
      await openMain(page, harness);
      await page.getByRole("button", { name: "Создать или вступить в организацию" }).click();
      const dialog = page.getByRole("dialog", { name: "Организация" });

      // A refused create (the command fails with a plain text) and an error object in place of
      // the organisation both show the fixed text.
      harness.fail("server_create_org", "Not connected");
      await dialog.getByPlaceholder("Название организации").fill("X");
      await dialog.getByRole("button", { name: "Создать", exact: true }).click();
      await expect(dialog.getByRole("alert")).toHaveText("Ошибка создания организации");
      harness.handle("server_create_org", () => ({ error: "slug taken" }));
      await dialog.getByRole("button", { name: "Создать", exact: true }).click();
      await expect(dialog.getByRole("alert")).toHaveText("Ошибка создания организации");
      await expect(page.getByTestId("rail-org")).toHaveCount(1);

      await dialog.getByRole("tab", { name: "Вступить" }).click();
      await expect(dialog.getByRole("alert")).toHaveCount(0);
      const token = dialog.getByPlaceholder("Токен приглашения");
      await expect(token).toBeFocused();
      await token.fill("https://evil.example/join?token=inv-42");
      await token.press("Enter");
      await expect(dialog.getByRole("alert")).toHaveText("Неверная ссылка-приглашение");
      expect(args(harness.calls("server_join_org"))).toEqual([{ token: "https://evil.example/join?token=inv-42" }]);
      expect(harness.opened).toEqual([]);

      await token.fill("  inv-42\n");
      await dialog.getByRole("button", { name: "Вступить", exact: true }).click();
      await expect(dialog).toHaveCount(0);
      expect(args(harness.calls("server_join_org")).at(-1)).toEqual({ token: "inv-42" });
      expect(await page.getByTestId("rail-org").evaluateAll((b) => b.map((x) => x.getAttribute("title"))))
        .toEqual(["Acme", "Гильдия"]);
      await expect(railOrg(page, "Гильдия")).toHaveAttribute("aria-current", "true");
      await expect(page.getByTestId("org-name")).toHaveText("Гильдия");
    });
});

test.describe("the organisation column", () => {
  test("a team's channels load once; a failed load remembers nothing and is retried on the next opening",
    async ({ page, harness }) => {
      seedOrg(harness, {
        teams: {
          org1: [team("team1", "org1", "Разработка"),
            team("team2", "org1", "Дизайн", { channels: [orgChannel("own", "org1", "team2", "из записи")] })],
        },
        channels: {
          team1: [
            orgChannel("ch1", "org1", "team1", "общий", "text", { unread_count: 3 }),
            orgChannel("ch2", "org1", "team1", "объявления", "announcements", { is_private: true }),
            orgChannel("ch3", "org1", "team1", "тайный", "text", { is_private: true, unread_count: 250 }),
          ],
        },
      });
      await openMain(page, harness);
      await openOrg(page, "Acme");
      const dev = teamItem(page, "Разработка");
      await expect(column(page).getByTestId("team-name")).toHaveText(["РАЗРАБОТКА", "ДИЗАЙН"]);

      harness.fail("server_get_org_channels", "Not connected");
      await dev.getByRole("button", { expanded: false }).click();
      await expect(dev.getByRole("alert")).toBeVisible();
      await expect(dev.getByTestId("org-channel")).toHaveCount(0);
      await dev.getByRole("button", { expanded: true }).click();
      harness.handle("server_get_org_channels", () => null);
      await dev.getByRole("button", { expanded: false }).click();
      await expect(dev.getByRole("alert")).toBeVisible();
      await dev.getByRole("button", { expanded: true }).click();

      seedOrg(harness, {
        channels: {
          team1: [
            orgChannel("ch1", "org1", "team1", "общий", "text", { unread_count: 3 }),
            orgChannel("ch2", "org1", "team1", "объявления", "announcements", { is_private: true }),
            orgChannel("ch3", "org1", "team1", "тайный", "text", { is_private: true, unread_count: 250 }),
          ],
        },
      });
      await dev.getByRole("button", { expanded: false }).click();
      await expect(dev.getByTestId("org-channel")).toHaveText(["#общий3", "📢объявления", "🔒тайный99+"]);
      await expect(dev.getByRole("alert")).toHaveCount(0);
      await dev.getByRole("button", { expanded: true }).click();
      await dev.getByRole("button", { expanded: false }).click();
      await expect(dev.getByTestId("org-channel")).toHaveCount(3);
      expect(harness.calls("server_get_org_channels")).toHaveLength(3);

      // The team record's own channels show while nothing was loaded for it... after its
      // load answers, the answer is shown instead.
      const design = teamItem(page, "Дизайн");
      harness.hold("server_get_org_channels");
      await design.getByRole("button", { expanded: false }).click();
      await expect(channelNames(design)).toHaveText(["из записи"]);
      await harness.release("server_get_org_channels");
      await expect(channelNames(design)).toHaveCount(0);

      // The "+" of a team opens the channel dialog without toggling the team.
      await design.getByRole("button", { name: "Добавить канал" }).click();
      await expect(design.getByRole("button", { expanded: true })).toBeVisible();
      const dialog = page.getByRole("dialog", { name: "Новый канал" });
      await expect(dialog.getByRole("combobox", { name: "Тип канала" })).toHaveValue("text");
      expect(await dialog.locator("option").allTextContents())
        .toEqual(["Текстовый", "Основной", "Объявления", "Задачи", "Файлы"]);
      harness.fail("server_create_org_channel", "Not authenticated");
      await dialog.getByPlaceholder("Название").fill("новости");
      await dialog.getByRole("combobox", { name: "Тип канала" }).selectOption("announcements");
      await dialog.getByRole("button", { name: "Создать" }).click();
      await expect(dialog.getByRole("alert")).toHaveText("Ошибка");
      harness.handle("server_create_org_channel", (a) =>
        orgChannel("ch-new", String(a.orgId), String(a.teamId), String(a.name), String(a.channelType)));
      await dialog.getByRole("button", { name: "Создать" }).click();
      await expect(dialog).toHaveCount(0);
      expect(args(harness.calls("server_create_org_channel")).at(-1))
        .toEqual({ orgId: "org1", teamId: "team2", name: "новости", channelType: "announcements", isPrivate: false });
      await expect(channelNames(design)).toHaveText(["новости"]);
      await expect(design.getByTestId("org-channel")).toHaveAttribute("aria-current", "true");
      await expect(page.getByText("Нет сообщений. Начните переписку!")).toBeVisible();

      // A new channel of a closed team is remembered without opening it.
      await design.getByRole("button", { expanded: true }).click();
      await design.getByRole("button", { name: "Добавить канал" }).click();
      await dialog.getByPlaceholder("Название").fill("второй");
      await dialog.getByPlaceholder("Название").press("Enter");
      await expect(dialog).toHaveCount(0);
      await expect(design.getByRole("button", { expanded: false })).toBeVisible();
      await design.getByRole("button", { expanded: false }).click();
      await expect(channelNames(design)).toHaveText(["новости", "второй"]);
      expect(harness.calls("server_get_org_channels")).toHaveLength(4);
    });

  test("the sub-view entries choose activity, people and calendar", async ({ page, harness }) => {
    seedOrg(harness);
    await openMain(page, harness);
    await openOrg(page, "Acme");
    const entries = column(page).locator(".org-entry");
    await expect(entries).toHaveText(["🔔Активность", "👥Участники", "📅Календарь"]);
    await column(page).getByRole("button", { name: "Участники" }).click();
    await expect(column(page).getByRole("button", { name: "Участники" })).toHaveAttribute("aria-current", "true");
    await expect(page.getByTestId("org-people")).toBeVisible();
    await column(page).getByRole("button", { name: "Календарь" }).click();
    await expect(column(page).getByRole("button", { name: "Календарь" })).toHaveAttribute("aria-current", "true");
    await expect(page.getByTestId("org-people")).toHaveCount(0);
    await column(page).getByRole("button", { name: "Активность" }).click();
    await expect(column(page).getByRole("button", { name: "Активность" })).toHaveAttribute("aria-current", "true");
    await expect(page.getByTestId("activity-count")).toHaveCount(0);
  });
});

test.describe("people", () => {
  test("the directory: owner shown as owner, own row marked, search, an invitation for 30 days, the member card",
    async ({ page, harness }, testInfo) => {
      seedOrg(harness, {
        orgs: [org("org1", "Acme", { member_count: 12, owner_pk: ANNA, role: "admin" })],
        members: {
          org1: [member(ME, "me", "admin", "2025-01-20T10:00:00Z"), member(ANNA, "Анна", "admin", "2024-11-02T10:00:00Z"),
            member(BORIS, "Борис", "guest", "2025-06-15T12:00:00Z"), member("KEYZ", "Зоя", "auditor", "")],
        },
      });
      await openMain(page, harness);
      await openOrg(page, "Acme");
      harness.hold("server_list_org_members");
      await column(page).getByRole("button", { name: "Участники" }).click();
      const panel = page.getByTestId("org-people");
      await expect(panel.getByText("Загрузка...")).toBeVisible();
      await harness.release("server_list_org_members");
      await expect(panel.getByTestId("org-people-sub")).toHaveText("Acme · 12 чел.");
      const rows = panel.getByTestId("org-member");
      await expect(rows.getByTestId("member-name")).toHaveText(["me (вы)", "Анна", "Борис", "Зоя"]);
      await expect(rows.getByTestId("role-badge")).toHaveText(["Администратор", "Владелец", "Гость", "auditor"]);
      await expect(rows.nth(1)).toContainText("Владелец · вступил 2 ноября 2024");
      await expect(rows.nth(3).locator(".org-member-meta")).toHaveText("auditor");

      await panel.getByPlaceholder("Поиск участников...").fill("БОР");
      await expect(rows.getByTestId("member-name")).toHaveText(["Борис"]);
      await panel.getByPlaceholder("Поиск участников...").fill("никого");
      await expect(panel.getByText("Нет участников")).toBeVisible();
      await panel.getByPlaceholder("Поиск участников...").fill("");

      // An admin invites: the role and 30 days go out as 720 hours; the token is shown and copied.
      await panel.getByRole("button", { name: "+ Пригласить" }).click();
      const invite = panel.getByTestId("invite-panel");
      await expect(invite.getByRole("combobox", { name: "Роль" })).toHaveValue("member");
      await expect(invite.getByRole("combobox", { name: "Срок действия" })).toHaveValue("7");
      expect(await invite.getByRole("combobox", { name: "Срок действия" }).locator("option").allTextContents())
        .toEqual(["1 день", "7 дней", "30 дней"]);
      await invite.getByRole("combobox", { name: "Роль" }).selectOption("admin");
      await invite.getByRole("combobox", { name: "Срок действия" }).selectOption("30");
      harness.handle("server_create_org_invite", () => ({ token: "inv-720-org1" }));
      await invite.getByRole("button", { name: "Создать" }).click();
      await expect(invite.getByTestId("invite-token")).toHaveValue("inv-720-org1");
      expect(args(harness.calls("server_create_org_invite"))).toEqual([{ orgId: "org1", role: "admin", expiresIn: 720 }]);
      await expect(invite).toContainText("Передайте токен коллеге — он вводит его во вкладке «Вступить» при добавлении организации.");
      await invite.getByTestId("invite-copy").click();
      await expect(invite.getByTestId("invite-copy")).toHaveText("✓");
      expect(await harness.clipboard()).toEqual(["inv-720-org1"]);
      expect(harness.opened).toEqual([]);
      await shot(page, testInfo, "org-people-invite");

      // The button closes the panel and forgets the token; a failed invitation shows no token.
      await panel.getByRole("button", { name: "+ Пригласить" }).click();
      await expect(invite).toHaveCount(0);
      await panel.getByRole("button", { name: "+ Пригласить" }).click();
      await expect(invite.getByTestId("invite-token")).toHaveCount(0);
      harness.handle("server_create_org_invite", () => null);
      await invite.getByRole("button", { name: "Создать" }).click();
      await expect(invite.getByRole("alert")).toHaveText("Не удалось создать приглашение");
      await expect(invite.getByTestId("invite-token")).toHaveCount(0);

      // A member's card.
      await rows.nth(1).getByRole("button").click();
      const card = page.getByTestId("org-member-card");
      await expect(card.getByTestId("org-card-name")).toHaveText("Анна");
      await expect(card.getByTestId("role-badge")).toHaveText("Владелец");
      await expect(card).toContainText("Участник с 2 ноября 2024");
      await expect(card.getByTestId("org-avatar")).toHaveText("АН");
      await shot(page, testInfo, "org-member-card");
      await card.getByRole("button", { name: "Закрыть" }).click();
      await expect(card).toHaveCount(0);
      await rows.nth(0).getByRole("button").click();
      await expect(card.getByTestId("org-card-name")).toHaveText("me (вы)");
      await page.getByTestId("modal-overlay").click({ position: { x: 10, y: 300 } });
      await expect(card).toHaveCount(0);
    });

  test("a plain member sees no invitation button; the count falls back to the loaded members", async ({ page, harness }) => {
    seedOrg(harness, { orgs: [org("org1", "Acme", { role: "member", member_count: undefined })] });
    await openMain(page, harness);
    await openOrg(page, "Acme");
    await column(page).getByRole("button", { name: "Участники" }).click();
    const panel = page.getByTestId("org-people");
    await expect(panel.getByTestId("org-people-sub")).toHaveText("Acme · 3 чел.");
    await expect(panel.getByRole("button", { name: "+ Пригласить" })).toHaveCount(0);
  });
});

test.describe("unsafe and unexpected input", () => {
  test("hostile names stay text; pictures only from safe sources", async ({ page, harness }) => {
    const evil = `<img src=x onerror="window.__pwned=1">`;
    seedOrg(harness, {
      orgs: [org("org1", `${evil}Org`, { avatar_url: "data:text/html,<script>window.__pwned=1</script>" })],
      teams: { org1: [team("team1", "org1", `<b>${evil}</b>`)] },
      channels: { team1: [orgChannel("ch1", "org1", "team1", `<script>window.__pwned=1</script>`)] },
      members: { org1: [member(ANNA, `<i>${evil}</i>`, "admin", "not a date", { avatar_url: "javascript:alert(1)" })] },
    });
    await openMain(page, harness);
    await railOrg(page, `${evil}Org`).click();
    await expect(page.getByTestId("org-name")).toHaveText(`${evil}Org`);
    const t = teamItem(page, `<b>${evil}</b>`);
    await expect(t.getByTestId("team-name")).toHaveText(`<B>${evil.toUpperCase()}</B>`);
    await t.getByRole("button", { expanded: false }).click();
    await expect(t.locator(".org-channel-name")).toHaveText("<script>window.__pwned=1</script>");
    await column(page).getByRole("button", { name: "Участники" }).click();
    await expect(page.getByTestId("member-name")).toHaveText(`<i>${evil}</i>`);
    await page.getByTestId("org-member").getByRole("button").click();
    await expect(page.getByTestId("org-card-name")).toHaveText(`<i>${evil}</i>`);
    await expect(page.getByTestId("org-member-card")).not.toContainText("Участник с");
    // No element was made from the names, and no picture came from an unsafe source.
    expect(await page.locator('[data-screen="main"] img').count()).toBe(0);
    for (const scope of [page.getByTestId("navrail"), column(page), page.getByTestId("org-people")]) {
      expect(await scope.locator("b, i, script").count()).toBe(0);
    }
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  test("error-shaped answers show a failure and leave the page usable", async ({ page, harness }, testInfo) => {
    const world = seedOrg(harness);
    harness.handle("server_get_orgs", () => ({ error: "internal" }));
    await openMain(page, harness);
    const warn = page.getByTestId("rail-orgs-failed");
    await expect(warn).toBeVisible();
    await expect(page.getByTestId("rail-org")).toHaveCount(0);
    // The rest of the page still works.
    await page.getByRole("button", { name: "Личные сообщения" }).click();
    await expect(page.getByTestId("sidebar")).toBeVisible();
    harness.handle("server_get_orgs", () => world.orgs);
    await warn.click();
    await expect(warn).toHaveCount(0);
    await expect(page.getByTestId("rail-org")).toHaveCount(1);

    // Teams and members come back as error objects: the column and the directory say so and retry.
    harness.handle("server_get_org_teams", () => ({ error: "forbidden" }));
    harness.fail("server_list_org_members", "Not authenticated");
    await openOrg(page, "Acme");
    await expect(page.getByTestId("teams-failed")).toHaveText("Не удалось загрузить команды");
    await expect(column(page).getByText("Нет команд. Создайте первую.")).toHaveCount(0);
    await column(page).getByRole("button", { name: "Участники" }).click();
    await expect(page.getByTestId("members-failed")).toHaveText("Не удалось загрузить участников");
    await expect(page.getByTestId("org-people-sub")).toHaveText("Acme · 3 чел.");
    await expect(page.getByText("Нет участников")).toHaveCount(0);
    await shot(page, testInfo, "org-load-failures");

    seedOrg(harness);
    await column(page).getByRole("button", { name: "Повторить" }).click();
    await expect(page.getByTestId("teams-failed")).toHaveCount(0);
    await expect(column(page).getByTestId("team-name")).toHaveText(["РАЗРАБОТКА", "ДИЗАЙН"]);
    await page.getByTestId("org-people").getByRole("button", { name: "Повторить" }).click();
    await expect(page.getByTestId("members-failed")).toHaveCount(0);
    await expect(page.getByTestId("member-name")).toHaveText(["me (вы)", "anna", "boris"]);

    // A team dialog whose create answers an error object shows the failure and makes no channel.
    harness.handle("server_create_team", () => ({ error: "exists" }));
    await column(page).getByRole("button", { name: "+ Добавить команду" }).click();
    const dialog = page.getByRole("dialog", { name: "Новая команда" });
    await dialog.getByPlaceholder("Название").fill("Ещё");
    await dialog.getByRole("button", { name: /Маркетинг/ }).click();
    await dialog.getByRole("button", { name: "Создать", exact: true }).click();
    await expect(dialog.getByRole("alert")).toHaveText("Ошибка");
    expect(harness.calls("server_create_org_channel")).toEqual([]);
    await page.getByTestId("modal-overlay").click({ position: { x: 10, y: 300 } });
    await expect(dialog).toHaveCount(0);
  });
});
