// The contact dialogs end to end against the harness: adding contacts from invitation texts
// (the link, the card's line, a nickname with bars, an oversized paste, a nickname of
// markup), the incoming request card, a new group, the contact profile with its switches,
// the safety number and the activity bars, and the user search.
import type { Page, TestInfo } from "@playwright/test";
import { base58Encode } from "../common/base58";
import { test, expect, type Harness } from "./harness";
import { chat, contact, message, openMain, signIn } from "./frame-fixtures";

// Public keys as the program writes them: Base58 of 32 bytes.
const keyOf = (seed: number) => base58Encode(Uint8Array.from({ length: 32 }, (_, i) => (seed * 53 + i * 7 + 131) % 256));
const ME = keyOf(1);
const ANNA = keyOf(2);
const BORIS = keyOf(3);
const VERA = keyOf(4);
const GLEB = keyOf(5);
// RFC 8032 test 1: a private key text and its public key, in Base58.
const SEED = "BbMQkQYZspmkytduTWvXEtc4mMURjsekJDvty2WtKeSb";
const SEED_PUB = "FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z";
// Grouped as the program groups it, with its double blank in the middle.
const SAFETY = "012 345 067 089 012  345 067 089 012 345";

const NOW = Date.UTC(2025, 2, 14, 10, 30);

async function shot(page: Page, testInfo: TestInfo, name: string) {
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
}

test.beforeEach(async ({ page }) => {
  await page.emulateMedia({ colorScheme: "dark" });
});

function world(harness: Harness, me = ME) {
  const w = signIn(harness, {
    contacts: [
      { ...contact(ANNA, "anna", "online", "Аня"), id: 1 },
      { ...contact(BORIS, "boris", "away"), id: 2 },
      { ...contact(VERA, "vera", "dnd"), id: 3 },
    ],
    chats: [chat(1, ANNA), chat(2, BORIS)],
  });
  harness.handle("get_identity", () => ({ nickname: "me", public_key: me, has_identity: true }));
  return w;
}

async function openAddDialog(page: Page) {
  await page.getByRole("button", { name: "+ Добавить контакт" }).click();
  const dialog = page.getByTestId("add-contact-dialog");
  await expect(dialog).toBeVisible();
  return dialog;
}

test.describe("adding a contact", () => {
  const line = (nick: string, pk: string) => `Tarnik | ${nick} | ${pk}`;
  const cases: { name: string; text: string; pk: string | null; nick: string }[] = [
    { name: "link", text: `tarnik://add?pk=${ANNA}&nick=Anna+Link`, pk: ANNA, nick: "Anna Link" },
    { name: "plain", text: `${line("Борис", BORIS)} | @boris`, pk: BORIS, nick: "Борис" },
    { name: "bars", text: `${line("A | B", VERA)} | @ab`, pk: VERA, nick: "A | B" },
    { name: "markup", text: line('<img src=x onerror="__pwn=1">', GLEB), pk: GLEB, nick: '<img src=x onerror="__pwn=1">' },
    // An invitation followed by a pasted page: nothing of it is read, and nothing is sent.
    { name: "oversized", text: `${line("Anna", ANNA)}\n${"лог ".repeat(1500)}`, pk: null, nick: "" },
  ];

  for (const c of cases) {
    test(`from an invitation text: ${c.name}`, async ({ page, harness }, testInfo) => {
      world(harness);
      harness.handle("send_contact_request", () => null);
      await openMain(page, harness);
      const dialog = await openAddDialog(page);
      const input = dialog.getByTestId("invitation-input");
      await expect(input).toBeFocused();
      await input.fill(c.text);

      if (c.pk === null) {
        await expect(dialog.getByTestId("invitation-recognised")).toHaveCount(0);
        await dialog.getByRole("button", { name: "Добавить" }).click();
        await expect(dialog.getByRole("alert")).toHaveText("Вставьте приглашение или публичный ключ");
        expect(harness.calls("send_contact_request")).toEqual([]);
        await shot(page, testInfo, `add-${c.name}`);
        return;
      }

      await expect(dialog.getByTestId("invitation-recognised")).toHaveText("✓ распознано");
      await expect(dialog.getByTestId("invitation-found")).toContainText(`🔑 Ключ: ${c.pk.slice(0, 12)}…`);
      // The nickname is shown as text, whatever it holds.
      await expect(dialog.getByTestId("invitation-nick")).toHaveText(c.nick);
      await expect(dialog.locator("img")).toHaveCount(0);
      await expect(dialog.getByPlaceholder("Например: откуда вы знакомы")).toHaveValue(c.nick);
      await shot(page, testInfo, `add-${c.name}`);

      const reloads = harness.calls("get_contact_requests").length;
      await dialog.getByPlaceholder("Например: откуда вы знакомы").press("Enter");
      await expect(dialog.getByText("✅ Контакт добавлен!")).toBeVisible();
      expect(harness.calls("send_contact_request").map((x) => x.args)).toEqual([{ recipientPk: c.pk, nickname: c.nick }]);
      expect(harness.calls("get_contact_requests").length).toBe(reloads + 1);
      await expect(dialog).toHaveCount(0);
      expect(await page.evaluate(() => (window as unknown as { __pwn?: number }).__pwn)).toBeUndefined();
    });
  }

  test("refuses the own keys and short keys, and keeps the form on a failure", async ({ page, harness }, testInfo) => {
    world(harness, SEED_PUB);
    harness.hold("send_contact_request");
    harness.fail("send_contact_request", "Not connected to server");
    await openMain(page, harness);
    const dialog = await openAddDialog(page);
    const input = dialog.getByTestId("invitation-input");
    const add = dialog.getByRole("button", { name: "Добавить" });
    const error = dialog.getByRole("alert");

    await add.click();
    await expect(error).toHaveText("Вставьте приглашение или публичный ключ");
    // Typing clears the error.
    await input.fill(line("me", SEED_PUB));
    await expect(error).toHaveCount(0);
    await add.click();
    await expect(error).toHaveText("Это ваш собственный ключ");
    await input.fill("ShortKey123");
    await add.click();
    await expect(error).toHaveText("Слишком короткий ключ — скопируйте полный");
    // A key-shaped text that is not recognised still goes out as typed...
    // ...but the own private key never does, and leaves the field.
    await input.fill(SEED);
    await add.click();
    await expect(error).toHaveText("Это ваш приватный ключ — никому его не отправляйте");
    await expect(input).toHaveValue("");
    expect(harness.calls("send_contact_request")).toEqual([]);

    await input.fill("B".repeat(39));
    await expect(dialog.getByTestId("invitation-recognised")).toHaveCount(0);
    await dialog.getByPlaceholder("Например: откуда вы знакомы").fill("  с работы ");
    await add.click();
    await expect(dialog.getByRole("button", { name: "Добавление..." })).toBeDisabled();
    await shot(page, testInfo, "add-busy");
    await harness.release("send_contact_request");
    await expect(error).toHaveText("Ошибка: Not connected to server");
    await expect(add).toBeEnabled();
    await expect(input).toHaveValue("B".repeat(39));
    expect(harness.calls("send_contact_request").map((x) => x.args)).toEqual([
      { recipientPk: "B".repeat(39), nickname: "с работы" },
    ]);
    await shot(page, testInfo, "add-error");
  });
});

test("an incoming request is accepted or refused on its card", async ({ page, harness }, testInfo) => {
  const w = world(harness);
  const requests = [
    { id: 2, public_key: GLEB, nickname: "Глеб <b>", direction: "incoming", status: "pending", created_at: 2 },
    // A name no user could choose: over-long, with a mark that turns text round.
    { id: 1, public_key: VERA, nickname: `vera\u202E${"ы".repeat(40)}`, direction: "incoming", status: "pending", created_at: 1 },
  ];
  harness.handle("get_contact_requests", () => requests);
  harness.fail("accept_contact_request", "database is locked");
  harness.handle("reject_contact_request", (a) => {
    requests.splice(requests.findIndex((r) => r.public_key === a.publicKey), 1);
    return null;
  });
  harness.handle("server_accept_contact", () => null);
  // The server may be out of reach: the answer given here still stands.
  harness.fail("server_reject_contact", "Not connected to server");
  await openMain(page, harness);

  await page.getByTestId("request-banner").click();
  const card = page.getByTestId("incoming-request");
  await expect(card).toBeVisible();
  await expect(card.getByText("Запрос на добавление")).toBeVisible();
  await expect(card.getByTestId("request-nick")).toHaveText("Глеб <b>");
  await expect(card).toContainText("Глеб <b> хочет добавить вас в контакты");
  await expect(card.getByTestId("request-key")).toHaveText(GLEB);
  await card.getByTitle("Копировать ключ").click();
  expect(await harness.clipboard()).toEqual([GLEB]);
  expect((await card.boundingBox())?.width).toBe(360);
  await shot(page, testInfo, "request-card");

  // A failed accept leaves the card open.
  await card.getByRole("button", { name: "Принять" }).click();
  await harness.waitForCall("accept_contact_request");
  await expect(card.getByRole("button", { name: "Принять" })).toBeEnabled();
  await expect(card).toBeVisible();
  expect(harness.calls("server_accept_contact")).toEqual([]);

  harness.handle("accept_contact_request", (a) => {
    requests.splice(requests.findIndex((r) => r.public_key === a.publicKey), 1);
    w.contacts.push(contact(GLEB, "Глеб <b>"));
    return null;
  });
  const contactLoads = harness.calls("get_contacts").length;
  const chatLoads = harness.calls("get_chats").length;
  await card.getByRole("button", { name: "Принять" }).click();
  await expect(card).toHaveCount(0);
  expect(harness.calls("accept_contact_request").map((c) => c.args).at(-1)).toEqual({ publicKey: GLEB, nickname: "Глеб <b>" });
  expect(harness.calls("server_accept_contact").map((c) => c.args)).toEqual([{ fromPk: GLEB }]);
  expect(harness.calls("get_contacts").length).toBeGreaterThan(contactLoads);
  expect(harness.calls("get_chats").length).toBeGreaterThan(chatLoads);

  // The next request comes up; this one is refused.
  await page.getByTestId("request-banner").click();
  await expect(card.getByTestId("request-nick")).toHaveText(`vera${"ы".repeat(28)}`);
  await card.getByRole("button", { name: "Отклонить" }).click();
  await expect(card).toHaveCount(0);
  expect(harness.calls("reject_contact_request").map((c) => c.args)).toEqual([{ publicKey: VERA }]);
  expect(harness.calls("server_reject_contact").map((c) => c.args)).toEqual([{ fromPk: VERA }]);
  await expect(page.getByTestId("request-banner")).toHaveCount(0);
});

test("a group is created with the members in the order chosen", async ({ page, harness }, testInfo) => {
  const w = world(harness);
  w.contacts.push({ ...contact(GLEB, "gleb"), is_blocked: true });
  harness.hold("create_group");
  harness.handle("create_group", () => {
    w.chats.push(chat(7, null, 0, { group_id: "g-7", group_name: "Поход" }));
    return "g-7";
  });
  await openMain(page, harness);
  await page.getByRole("button", { name: "+ Группа" }).click();
  const dialog = page.getByTestId("create-group-dialog");
  await expect(dialog.getByText("👥 Создать группу")).toBeVisible();
  await expect(dialog.getByPlaceholder("Например: Рабочая группа")).toBeFocused();
  const rows = dialog.getByTestId("member-row");
  await expect(rows).toHaveText([/АняВ сети/, /borisОтошёл/, /veraНе беспокоить/]);

  await dialog.getByRole("button", { name: "Создать" }).click();
  await expect(dialog.getByRole("alert")).toHaveText("Введите название группы");
  await dialog.getByPlaceholder("Например: Рабочая группа").fill("  Поход ");
  await dialog.getByRole("button", { name: "Создать" }).click();
  await expect(dialog.getByRole("alert")).toHaveText("Выберите хотя бы одного участника");

  // Anna, Boris, Anna off, Vera, Anna again.
  await rows.nth(0).click();
  await rows.nth(1).click();
  await rows.nth(0).click();
  await rows.nth(2).click();
  await rows.nth(0).click();
  await expect(dialog.getByText("Участники (3 выбрано)")).toBeVisible();
  await expect(rows.nth(1)).toHaveAttribute("aria-checked", "true");
  await shot(page, testInfo, "create-group");

  await dialog.getByRole("button", { name: "Создать" }).click();
  await expect(dialog.getByRole("button", { name: "Создание..." })).toBeDisabled();
  await harness.release("create_group");
  await expect(dialog.getByText("✅ Группа создана!")).toBeVisible();
  expect(harness.calls("create_group").map((c) => c.args)).toEqual([{ name: "Поход", memberPks: [BORIS, VERA, ANNA] }]);
  await expect(dialog).toHaveCount(0);
  await expect(page.getByTestId("group-row")).toContainText("Поход");
});

test("a group without contacts to choose, and a refused group", async ({ page, harness }) => {
  const w = world(harness);
  harness.fail("create_group", "no identity");
  await openMain(page, harness);
  await page.getByRole("button", { name: "+ Группа" }).click();
  const dialog = page.getByTestId("create-group-dialog");
  await dialog.getByPlaceholder("Например: Рабочая группа").fill("Поход");
  await dialog.getByTestId("member-row").first().click();
  await dialog.getByRole("button", { name: "Создать" }).click();
  await expect(dialog.getByRole("alert")).toHaveText("Ошибка: no identity");
  await expect(dialog.getByPlaceholder("Например: Рабочая группа")).toHaveValue("Поход");
  await dialog.getByRole("button", { name: "Отмена" }).click();
  await expect(dialog).toHaveCount(0);

  w.contacts.length = 0;
  await page.reload();
  await page.getByRole("button", { name: "+ Группа" }).click();
  await expect(page.getByTestId("create-group-dialog").getByText("Нет контактов для добавления")).toBeVisible();
});

async function openProfile(page: Page, key: string) {
  await page.locator(`[data-testid="contact-row"][data-key="${key}"]`).click({ button: "right" });
  await page.getByRole("menuitem", { name: /Профиль/ }).click();
  const profile = page.getByTestId("contact-profile");
  await expect(profile).toBeVisible();
  return profile;
}

test("the profile: its switches send their commands, the safety number stands as received", async ({ page, harness }, testInfo) => {
  await page.clock.install({ time: NOW });
  const w = world(harness);
  const boris = w.contacts[1];
  Object.assign(boris, { last_seen: NOW / 1000 - 3600, status_text: "в походе", verified: true, notes: "с работы", avatar_data: "javascript:alert(1)" });
  const midnight = Math.floor(NOW / 86_400_000) * 86_400;
  w.messages[2] = [
    { ...message(1, 2, BORIS, "семь дней назад"), timestamp: midnight - 6 * 86_400 - 1 },
    { ...message(2, 2, BORIS, "шесть дней назад"), timestamp: midnight - 6 * 86_400 },
    { ...message(3, 2, ME, "вчера"), timestamp: midnight - 1 },
    { ...message(4, 2, BORIS, "сегодня"), timestamp: midnight + 60 },
    { ...message(5, 2, ME, "сегодня"), timestamp: midnight + 120 },
  ];
  harness.handle("get_safety_number", () => SAFETY);
  const stealth: string[] = [];
  harness.handle("get_stealth_list", () => stealth);
  harness.handle("add_stealth", (a) => void stealth.push(String(a.pk)));
  harness.handle("remove_stealth", (a) => void stealth.splice(stealth.indexOf(String(a.pk)), 1));
  harness.handle("update_contact", () => null);
  await openMain(page, harness);
  const profile = await openProfile(page, BORIS);

  expect((await profile.boundingBox())?.width).toBe(380);
  await expect(profile.getByTestId("profile-name")).toHaveText("boris");
  await expect(profile.getByText('"в походе"')).toBeVisible();
  await expect(profile.getByTestId("profile-presence")).toHaveText("был(а) в сети 1 ч назад");
  await expect(profile.getByText("✓ Верифицирован")).toBeVisible();
  // A picture address that is no picture is not drawn: the letter stands instead.
  await expect(profile.getByTestId("profile-avatar")).toHaveText("B");
  await expect(profile.locator("img")).toHaveCount(0);
  await expect(profile.getByTestId("profile-key")).toHaveText(BORIS);
  expect(await profile.getByTestId("safety-number").evaluate((e) => e.textContent)).toBe(SAFETY);
  await expect(profile.getByText("Сравните этот код с контактом для подтверждения безопасности канала")).toBeVisible();
  expect(harness.calls("get_safety_number").map((c) => c.args)).toEqual([{ peerPk: BORIS }]);
  // The newest 500 messages of the chat, counted per day: six days ago, yesterday, today.
  await harness.waitForCall("get_messages", (a) => a.limit === 500);
  expect(harness.calls("get_messages").filter((c) => c.args.limit === 500).map((c) => c.args)).toEqual([{ chatId: 2, limit: 500 }]);
  const bars = profile.getByTestId("activity-bars").locator("[data-count]");
  await expect(bars).toHaveCount(7);
  expect(await bars.evaluateAll((els) => els.map((e) => e.getAttribute("data-count")))).toEqual(["1", "0", "0", "0", "0", "1", "2"]);
  await expect(bars.last()).toHaveAttribute("title", "2 сообщ.");
  await expect(bars.last()).toHaveText("сег");
  await shot(page, testInfo, "profile");
  await profile.getByTestId("safety-number").scrollIntoViewIfNeeded();
  await shot(page, testInfo, "profile-bottom");

  // Stealth acts at once, both ways.
  const stealthSwitch = profile.getByTestId("switch-stealth");
  await expect(stealthSwitch).toHaveAttribute("aria-checked", "false");
  await stealthSwitch.click();
  await expect(stealthSwitch).toHaveAttribute("aria-checked", "true");
  expect(harness.calls("add_stealth").map((c) => c.args)).toEqual([{ pk: BORIS }]);
  await stealthSwitch.click();
  await expect(stealthSwitch).toHaveAttribute("aria-checked", "false");
  expect(harness.calls("remove_stealth").map((c) => c.args)).toEqual([{ pk: BORIS }]);
  // A refusal leaves it as it was.
  harness.fail("add_stealth", "database is locked");
  await stealthSwitch.click();
  await harness.waitForCall("add_stealth", () => harness.calls("add_stealth").length === 2);
  await expect(stealthSwitch).toBeEnabled();
  await expect(stealthSwitch).toHaveAttribute("aria-checked", "false");

  // Favourite and block change only the form until it is saved.
  await profile.getByTestId("switch-favorite").click();
  await profile.getByTestId("switch-block").click();
  await expect(profile.getByTestId("switch-block")).toHaveAttribute("aria-checked", "true");
  expect(harness.calls("update_contact")).toEqual([]);
  await profile.getByRole("textbox", { name: "Отображаемое имя" }).fill("  Борис Петрович ");
  await profile.getByRole("textbox", { name: "Заметки" }).fill("   ");
  await shot(page, testInfo, "profile-switches");
  const loads = harness.calls("get_contacts").length;
  await profile.getByRole("button", { name: "Сохранить" }).click();
  await expect(profile.getByRole("button", { name: "✓ Сохранено" })).toBeVisible();
  expect(harness.calls("update_contact").map((c) => c.args)).toEqual([
    { publicKey: BORIS, alias: "Борис Петрович", notes: null, isFavorite: true, isBlocked: true },
  ]);
  expect(harness.calls("get_contacts").length).toBe(loads + 1);
  await page.clock.runFor(2_000);
  await expect(profile.getByRole("button", { name: "Сохранить" })).toBeVisible();
});

test("the profile writes to the contact and deletes it after a confirmation", async ({ page, harness }, testInfo) => {
  const w = world(harness);
  harness.handle("get_safety_number", () => "");
  harness.fail("get_stealth_list", "database is locked");
  harness.hold("delete_contact");
  harness.fail("delete_contact", "database is locked");
  await openMain(page, harness);

  // Vera has no stored chat: the stand-in chat opens.
  let profile = await openProfile(page, VERA);
  await expect(profile.getByTestId("safety-section")).toHaveCount(0);
  await expect(profile.getByTestId("switch-stealth")).toHaveAttribute("aria-checked", "false");
  expect(harness.calls("get_messages").filter((c) => c.args.limit === 500)).toEqual([]);
  await profile.getByRole("button", { name: "💬 Написать" }).click();
  await expect(profile).toHaveCount(0);
  // The welcome panel gives way to the conversation; nothing is loaded for the stand-in.
  await expect(page.getByRole("button", { name: "+ Добавить контакт" })).toHaveCount(0);
  expect(harness.calls("get_messages").filter((c) => Number(c.args.chatId) <= 0)).toEqual([]);

  profile = await openProfile(page, ANNA);
  await expect(profile.getByTestId("profile-name")).toHaveText("Аня");
  await expect(profile.getByText("anna", { exact: true })).toBeVisible();
  await expect(profile.getByTestId("profile-presence")).toHaveText("В сети");
  await profile.getByRole("button", { name: "Удалить контакт" }).click();
  await expect(profile.getByText("Удалить Аня?")).toBeVisible();
  await shot(page, testInfo, "profile-delete");
  await profile.getByRole("button", { name: "Удалить", exact: true }).click();
  await harness.release("delete_contact");
  // A failed delete keeps the question.
  await expect(profile.getByText("Удалить Аня?")).toBeVisible();
  harness.handle("delete_contact", () => {
    w.contacts.splice(0, 1);
    return null;
  });
  await profile.getByRole("button", { name: "Удалить", exact: true }).click();
  await expect(profile).toHaveCount(0);
  expect(harness.calls("delete_contact").map((c) => c.args).at(-1)).toEqual({ publicKey: ANNA });
  await expect(page.locator(`[data-testid="contact-row"][data-key="${ANNA}"]`)).toHaveCount(0);
});

test("the user search finds contacts by name, @ and key", async ({ page, harness }, testInfo) => {
  world(harness);
  await openMain(page, harness);
  await page.keyboard.press("Control+n");
  const dialog = page.getByTestId("user-search");
  const input = dialog.getByPlaceholder("Никнейм, @id или публичный ключ...");
  await expect(input).toBeFocused();
  await expect(dialog.getByText("Введите минимум 2 символа для поиска")).toBeVisible();
  await input.fill("@a");
  await expect(dialog.getByText("Никого не найдено среди контактов и известных пиров")).toBeVisible();
  await input.fill("  @АН ");
  const hits = dialog.getByTestId("user-search-hit");
  await expect(hits).toHaveCount(1);
  await expect(hits).toContainText("Аня");
  await expect(hits).toContainText(`${ANNA.slice(0, 16)}…`);
  await expect(hits).toContainText("контакт");
  await expect(hits).toContainText("✓ в контактах");
  await input.fill(BORIS.slice(5, 15));
  await expect(hits).toHaveText([/boris/]);
  await input.fill(ME.slice(0, 10));
  await expect(dialog.getByText("Никого не найдено среди контактов и известных пиров")).toBeVisible();
  await input.fill("r");
  await input.fill("ra");
  await shot(page, testInfo, "user-search");
  await dialog.getByRole("button", { name: "✕" }).click();
  await expect(dialog).toHaveCount(0);
});

test("Escape keeps a dialog that holds unsaved input, and closes it once nothing would be lost",
  async ({ page, harness }) => {
    world(harness);
    harness.handle("get_safety_number", () => SAFETY);
    harness.handle("get_stealth_list", () => []);
    harness.handle("update_contact", () => null);
    await openMain(page, harness);

    // A pasted invitation.
    const add = await openAddDialog(page);
    await add.getByRole("textbox").first().fill(`Tarnik | Глеб | ${GLEB}`);
    await page.keyboard.press("Escape");
    await expect(add).toBeVisible();
    await expect(add.getByRole("textbox").first()).toHaveValue(`Tarnik | Глеб | ${GLEB}`);
    await add.getByRole("textbox").first().fill("");
    await add.getByPlaceholder("Например: откуда вы знакомы").fill("");
    await page.keyboard.press("Escape");
    await expect(add).toHaveCount(0);

    // An alias and notes not saved yet; once saved, Escape closes.
    const profile = await openProfile(page, BORIS);
    await profile.getByPlaceholder("boris").fill("Боря");
    await profile.getByPlaceholder("Личные заметки о контакте...").fill("сосед");
    await page.keyboard.press("Escape");
    await expect(profile).toBeVisible();
    await expect(profile.getByPlaceholder("boris")).toHaveValue("Боря");
    // Escape at the first moment the form shows as saved: the dialog lets go in that same step.
    await page.evaluate(() => {
      new MutationObserver((_, seen) => {
        if (!document.querySelector('[data-testid="contact-profile"]')?.textContent?.includes("✓ Сохранено")) return;
        seen.disconnect();
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", cancelable: true }));
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await profile.getByRole("button", { name: "Сохранить" }).click();
    await harness.waitForCall("update_contact", (a) => a.alias === "Боря" && a.notes === "сосед");
    await expect(profile).toHaveCount(0);
  });
