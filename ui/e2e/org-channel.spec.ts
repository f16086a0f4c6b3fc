// The organisation channel view in the page: slash commands and the poll round trip, typing
// notices both ways on the clock, reply / edit / delete / reactions through the commands, a
// failed send, hostile server text shown as text, and a look at the view in the dark theme.
import type { Locator, Page } from "@playwright/test";
import { openMain, pauseClock } from "./frame-fixtures";
import { expect, test, type Harness } from "./harness";
import { ANNA, BORIS, ME, openOrgChannel, seedOrg, shot } from "./org-fixtures";

type Msg = Record<string, unknown> & { id: string };

const msg = (id: string, sender: string, nickname: string | null, content: string, over: Record<string, unknown> = {}): Msg => ({
  id, channel_id: "ch1", sender_pk: sender, sender: nickname === null ? undefined : { nickname, avatar_url: "" },
  content, created_at: `2025-03-10T09:${String(10 + Number(id.replace(/\D/g, "")) % 50).padStart(2, "0")}:00Z`,
  is_edited: false, is_deleted: false, reactions: [], ...over,
});

// The channel's server side: messages newest first, as the server lists them, and the
// commands of the view answered the way the server would.
function seedChannel(harness: Harness, messages: Msg[]) {
  const w = { messages, pinned: null as unknown, sent: 0 };
  harness.handle("server_get_org_messages", () => w.messages);
  harness.handle("server_get_pinned_org_message", () => w.pinned);
  harness.handle("server_send_org_typing", () => null);
  harness.handle("server_send_org_message", (a) => {
    const m = msg(`s${++w.sent}`, ME, "me", String(a.content), { reply_to_id: a.replyToId ?? null });
    w.messages = [m, ...w.messages];
    return m;
  });
  harness.handle("server_edit_org_message", (a) => {
    const m = w.messages.find((x) => x.id === a.messageId)!;
    Object.assign(m, { content: a.content, is_edited: true });
    return { ...m };
  });
  harness.handle("server_delete_org_message", () => null);
  const react = (add: boolean) => (a: Record<string, unknown>) => {
    const m = w.messages.find((x) => x.id === a.messageId)!;
    const list = (m.reactions as { emoji: string; count: number; mine: boolean }[]).map((r) => ({ ...r }));
    const r = list.find((x) => x.emoji === a.emoji);
    if (add) {
      if (r) Object.assign(r, { count: r.count + 1, mine: true });
      else list.push({ emoji: String(a.emoji), count: 1, mine: true });
    } else if (r) {
      Object.assign(r, { count: r.count - 1, mine: false });
    }
    m.reactions = list.filter((x) => x.count > 0);
    return m.reactions;
  };
  harness.handle("server_react_org_message", react(true));
  harness.handle("server_unreact_org_message", react(false));
  harness.handle("server_pin_org_message", (a) => (w.pinned = { message: w.messages.find((x) => x.id === a.messageId) }));
  harness.handle("server_unpin_org_message", () => (w.pinned = null));
  return w;
}

async function openChannel(page: Page, harness: Harness): Promise<void> {
  await openMain(page, harness);
  await openOrgChannel(page, "Acme", "Разработка", "общий");
  await expect(page.getByTestId("org-channel-view")).toBeVisible();
}

// The pointer leaves first, so the row sees it come in even when the layout moved under it.
async function hoverRow(page: Page, r: Locator): Promise<void> {
  await page.mouse.move(0, 0);
  await r.hover();
}

const composer = (page: Page) => page.getByTestId("org-composer");
const row = (page: Page, id: string) => page.locator(`[data-testid="org-message"][data-msg-id="${id}"]`);

test("a slash command rewrites the text, and a poll goes out and comes back as a card with votes", async ({ page, harness }) => {
  seedOrg(harness);
  seedChannel(harness, [msg("m1", ANNA, "anna", "привет")]);
  await openChannel(page, harness);

  await composer(page).fill("/");
  await expect(page.getByTestId("slash-list").getByRole("option")).toHaveCount(10);
  await composer(page).fill("/an");
  const only = page.getByTestId("slash-list").getByRole("option");
  await expect(only).toHaveCount(1);
  await expect(only).toContainText("/announce — Объявление");
  await expect(only).toContainText("/announce Заголовок → пост-объявление");
  await composer(page).press("Enter");
  await expect(composer(page)).toHaveValue("[announce:Объявление]\n\n");
  await expect(page.getByTestId("slash-list")).toHaveCount(0);
  // The caret sits right after the bracket.
  expect(await composer(page).evaluate((el: HTMLTextAreaElement) => [el.selectionStart, el.selectionEnd])).toEqual([21, 21]);

  // A Cyrillic query finds a command by its label; Escape closes the list, Enter applies it.
  await composer(page).fill("");
  await composer(page).pressSequentially("/жир");
  await expect(page.getByTestId("slash-list").getByRole("option")).toHaveCount(1);
  await composer(page).press("Escape");
  await expect(page.getByTestId("slash-list")).toHaveCount(0);
  await composer(page).press("Backspace");
  await composer(page).pressSequentially("р");
  await composer(page).press("Enter");
  await expect(composer(page)).toHaveValue("**жирный**");
  expect(await composer(page).evaluate((el: HTMLTextAreaElement) => el.value.slice(el.selectionStart, el.selectionEnd))).toBe("жирный");
  expect(harness.calls("server_send_org_message")).toHaveLength(0);

  // "/poll" typed in front of a question and options prefills the editor.
  await composer(page).fill(" Обед? | Пицца | Суши");
  await composer(page).press("Home");
  await composer(page).pressSequentially("/poll");
  await expect(page.getByTestId("slash-list").getByRole("option")).toHaveCount(1);
  await composer(page).press("Enter");
  const dialog = page.getByTestId("org-poll-dialog");
  await expect(dialog).toBeVisible();
  await expect(composer(page)).toHaveValue("");
  await expect(dialog.getByPlaceholder("Вопрос опроса")).toHaveValue("Обед?");
  await expect(dialog.getByPlaceholder("Вариант 1")).toHaveValue("Пицца");
  await expect(dialog.getByPlaceholder("Вариант 2")).toHaveValue("Суши");
  await dialog.getByRole("button", { name: "+ Добавить вариант" }).click();
  await dialog.getByPlaceholder("Вариант 3").fill("  ");
  await dialog.getByRole("button", { name: "Создать" }).click();
  await expect(dialog).toHaveCount(0);
  const sent = await harness.waitForCall("server_send_org_message");
  expect(sent.args).toEqual({ orgId: "org1", channelId: "ch1", content: "[poll:Обед?|Пицца|Суши]", contentType: "text" });

  const card = row(page, "s1").getByTestId("poll-card");
  await expect(card).toContainText("📊 Опрос");
  await expect(card.getByTestId("poll-footer")).toHaveText("0 голоса");
  await card.getByTestId("poll-option").nth(1).click();
  await harness.waitForCall("server_react_org_message");
  await expect(card.getByTestId("poll-option").nth(1)).toContainText("✓ Суши");
  await expect(card.getByTestId("poll-option").nth(1)).toContainText("100%");
  await expect(card.getByTestId("poll-footer")).toHaveText("1 голос");
  // Another member votes for the first option (the server's event).
  await harness.emit("org-reaction", { message_id: "s1", reactions: [{ emoji: "1️⃣", count: 3, mine: false }, { emoji: "2️⃣", count: 1, mine: true }] });
  await expect(card.getByTestId("poll-option").nth(0)).toContainText("75%");
  await expect(card.getByTestId("poll-footer")).toHaveText("4 голоса");
  // Voting again for the own option takes the vote back.
  await card.getByTestId("poll-option").nth(1).click();
  await harness.waitForCall("server_unreact_org_message");
  expect(harness.calls("server_unreact_org_message")[0].args).toEqual({ orgId: "org1", channelId: "ch1", messageId: "s1", emoji: "2️⃣" });
  // A poll shows no reaction chips of its own.
  await expect(row(page, "s1").getByTestId("reactions")).toHaveCount(0);
});

test("typing notices go out on the three-second timer, are renewed while typing goes on, and come in for four seconds", async ({ page, harness }) => {
  seedOrg(harness);
  seedChannel(harness, []);
  await page.clock.install();
  await openChannel(page, harness);
  await pauseClock(page);
  const sentFlags = () => harness.calls("server_send_org_typing").map((c) => c.args.isTyping);

  await composer(page).pressSequentially("пр");
  await expect.poll(sentFlags).toEqual([true]);
  expect(harness.calls("server_send_org_typing")[0].args).toEqual({ orgId: "org1", channelId: "ch1", isTyping: true, nickname: "me" });
  // Each change starts the quiet period again; typing on renews the notice every 2 s, so the
  // others (who drop it 4 s after it came) keep seeing it.
  await page.clock.runFor(1_000);
  await composer(page).pressSequentially("и");
  expect(sentFlags()).toEqual([true]);
  for (let i = 0; i < 2; i++) {
    await page.clock.runFor(1_000);
    await composer(page).pressSequentially("и");
  }
  await expect.poll(sentFlags).toEqual([true, true]);
  await page.clock.runFor(2_900);
  expect(sentFlags()).toEqual([true, true]);
  await page.clock.runFor(200);
  await expect.poll(sentFlags).toEqual([true, true, false]);
  // After the quiet period the next change tells again; a blank text ends it at once.
  await composer(page).pressSequentially("в");
  await expect.poll(sentFlags).toEqual([true, true, false, true]);
  await composer(page).fill("");
  await expect.poll(sentFlags).toEqual([true, true, false, true, false]);
  await composer(page).fill("   ");
  await page.clock.runFor(5_000);
  expect(sentFlags()).toEqual([true, true, false, true, false]);
  // Sending ends it too, and the timer does not tell a second time.
  await composer(page).fill("готово");
  await expect.poll(sentFlags).toEqual([true, true, false, true, false, true]);
  await composer(page).press("Enter");
  await expect.poll(sentFlags).toEqual([true, true, false, true, false, true, false]);
  await harness.waitForCall("server_send_org_message");
  await page.clock.runFor(5_000);
  expect(sentFlags()).toHaveLength(7);

  // Others: only this channel's typists are named; each goes 4 s after its notice, or at once.
  const line = page.getByTestId("org-typing");
  await harness.emit("org-typing", { sender_pk: ANNA, channel_id: "ch1", nickname: "anna", is_typing: true });
  await harness.emit("org-typing", { sender_pk: BORIS, channel_id: "ch2", nickname: "boris", is_typing: true });
  await expect(line).toHaveText("anna печатает…");
  await page.clock.runFor(1_000);
  await harness.emit("org-typing", { sender_pk: BORIS, channel_id: "ch1", nickname: "<b>boris</b>", is_typing: true });
  await expect(line).toHaveText("anna, <b>boris</b> печатает…");
  await harness.emit("org-typing", { sender_pk: BORIS, channel_id: "ch1", nickname: "<b>boris</b>", is_typing: false });
  await expect(line).toHaveText("anna печатает…");
  await page.clock.runFor(2_900);
  await expect(line).toHaveText("anna печатает…");
  await page.clock.runFor(200);
  await expect(line).toHaveCount(0);
});

test("reply, edit, delete, pin, thread and reactions go through their commands", async ({ page, harness }) => {
  seedOrg(harness);
  const w = seedChannel(harness, [
    msg("m2", ME, "me", "моё сообщение"),
    msg("m1", ANNA, "anna", "привет всем", { reactions: [{ emoji: "👍", count: 2, mine: false }] }),
  ]);
  harness.handle("server_get_org_thread", () => []);
  await harness.answerConfirm(true);
  await openChannel(page, harness);
  const m1 = row(page, "m1");
  const m2 = row(page, "m2");
  await expect(m1).toContainText("привет всем");

  // Reactions: a chip adds the own one, the same chip takes it back, the picker adds another.
  await m1.getByTitle("Добавить реакцию").click();
  await expect(m1.getByTitle("Убрать реакцию")).toHaveText("👍3");
  await m1.getByTitle("Убрать реакцию").click();
  await expect(m1.getByTitle("Добавить реакцию")).toHaveText("👍2");
  await hoverRow(page, m1);
  await m1.getByRole("button", { name: "Реакция", exact: true }).click();
  await m1.getByTestId("reaction-picker").getByRole("button", { name: "🔥" }).click();
  await expect(m1.getByTitle("Убрать реакцию")).toHaveText("🔥1");
  expect(harness.calls().filter((c) => /react_org/.test(c.cmd)).map((c) => [c.cmd, c.args.emoji, c.args.messageId])).toEqual([
    ["server_react_org_message", "👍", "m1"], ["server_unreact_org_message", "👍", "m1"], ["server_react_org_message", "🔥", "m1"],
  ]);
  // All reactions gone: no row of chips.
  await harness.emit("org-reaction", { message_id: "m1", reactions: [] });
  await expect(m1.getByTestId("reactions")).toHaveCount(0);

  // Others' messages cannot be changed from here.
  await hoverRow(page, m1);
  await expect(m1.getByRole("button", { name: "Изменить" })).toHaveCount(0);
  await expect(m1.getByRole("button", { name: "Удалить" })).toHaveCount(0);

  // Reply: the bar names the sender, the composer takes focus, the send carries the id.
  await m1.getByRole("button", { name: "Ответить" }).click();
  const bar = page.getByTestId("reply-bar");
  await expect(bar).toContainText("anna");
  await expect(bar).toContainText("привет всем");
  await expect(composer(page)).toBeFocused();
  await composer(page).fill("и тебе привет");
  await composer(page).press("Enter");
  const sent = await harness.waitForCall("server_send_org_message");
  expect(sent.args).toEqual({ orgId: "org1", channelId: "ch1", content: "и тебе привет", contentType: "text", replyToId: "m1" });
  await expect(bar).toHaveCount(0);
  await expect(row(page, "s1")).toContainText("и тебе привет");
  // Escape in the composer drops a reply target.
  await hoverRow(page, m1);
  await m1.getByRole("button", { name: "Ответить" }).click();
  await expect(bar).toBeVisible();
  await composer(page).press("Escape");
  await expect(bar).toHaveCount(0);

  // Edit: unchanged text just ends editing; a new text is saved and marked.
  await hoverRow(page, m2);
  await m2.getByRole("button", { name: "Изменить" }).click();
  const edit = m2.getByTestId("edit-input");
  await expect(edit).toBeFocused();
  await expect(edit).toHaveValue("моё сообщение");
  await edit.press("Enter");
  await expect(edit).toHaveCount(0);
  expect(harness.calls("server_edit_org_message")).toHaveLength(0);
  await hoverRow(page, m2);
  await m2.getByRole("button", { name: "Изменить" }).click();
  await m2.getByTestId("edit-input").fill("  моё исправленное  ");
  await m2.getByTestId("edit-input").press("Enter");
  await expect(m2).toContainText("моё исправленное");
  await expect(m2).toContainText("(ред.)");
  expect(harness.calls("server_edit_org_message")[0].args).toEqual({ orgId: "org1", channelId: "ch1", messageId: "m2", content: "моё исправленное" });
  // Escape leaves the text as it was.
  await hoverRow(page, m2);
  await m2.getByRole("button", { name: "Изменить" }).click();
  await m2.getByTestId("edit-input").fill("черновик");
  await m2.getByTestId("edit-input").press("Escape");
  await expect(m2).toContainText("моё исправленное");

  // Pin: the bar shows the message; its cross unpins.
  await hoverRow(page, m1);
  await m1.getByRole("button", { name: "Закрепить" }).click();
  await expect(page.getByTestId("pinned-bar")).toContainText("Закреплено");
  await expect(page.getByTestId("pinned-bar")).toContainText("привет всем");
  expect(harness.calls("server_pin_org_message")[0].args).toEqual({ orgId: "org1", channelId: "ch1", messageId: "m1" });
  await page.getByTestId("pinned-bar").getByTitle("Открепить").click();
  await expect(page.getByTestId("pinned-bar")).toHaveCount(0);
  expect(harness.calls("server_unpin_org_message")[0].args).toEqual({ orgId: "org1", channelId: "ch1" });

  // Thread: the message's replies are asked for.
  await hoverRow(page, m1);
  await m1.getByRole("button", { name: "Тред" }).click();
  expect((await harness.waitForCall("server_get_org_thread")).args).toEqual({
    orgId: "org1", channelId: "ch1", messageId: "m1", limit: 100, offset: 0,
  });

  // Delete: asks first; "no" keeps it, "yes" deletes it.
  await harness.answerConfirm(false);
  await hoverRow(page, m2);
  await m2.getByRole("button", { name: "Удалить" }).click();
  await expect.poll(async () => (await harness.dialogs()).length).toBe(1);
  expect(harness.calls("server_delete_org_message")).toHaveLength(0);
  await harness.answerConfirm(true);
  await m2.getByRole("button", { name: "Удалить" }).click();
  expect((await harness.waitForCall("server_delete_org_message")).args).toEqual({ orgId: "org1", channelId: "ch1", messageId: "m2" });
  await expect(m2).toContainText("Сообщение удалено");
  expect((await harness.dialogs()).map((d) => d.text)).toEqual(["Удалить сообщение?", "Удалить сообщение?"]);
  // A deleted message offers no actions.
  await hoverRow(page, m2);
  await expect(m2.getByTestId("message-actions")).toHaveCount(0);
  expect(w.messages.length).toBe(3);
});

test("a failed send puts the text back, keeps the reply target and says why; failed edits change nothing", async ({ page, harness }) => {
  seedOrg(harness);
  seedChannel(harness, [msg("m2", ME, "me", "моё"), msg("m1", ANNA, "anna", "вопрос")]);
  harness.fail("server_send_org_message", "нет связи с сервером");
  harness.fail("server_edit_org_message", "нет связи с сервером");
  harness.fail("server_react_org_message", "нет связи с сервером");
  await openChannel(page, harness);
  await hoverRow(page, row(page, "m1"));
  await row(page, "m1").getByRole("button", { name: "Ответить" }).click();
  await composer(page).fill("  ответ на вопрос  ");
  await composer(page).press("Enter");
  await harness.waitForCall("server_send_org_message");
  await expect(composer(page)).toHaveValue("ответ на вопрос");
  await expect(page.getByTestId("reply-bar")).toContainText("anna");
  await expect(page.getByTestId("send-failure")).toHaveText("Сообщение не отправлено: нет связи с сервером");
  await expect(page.locator('[data-testid="org-message"]')).toHaveCount(2);
  // An answer that is no message is a failure too: the text and the reply target stay.
  harness.handle("server_send_org_message", () => null);
  await page.getByRole("button", { name: "Отправить" }).click();
  await expect(page.getByTestId("send-failure")).toHaveText("Сообщение не отправлено: сервер не принял сообщение");
  await expect(composer(page)).toHaveValue("ответ на вопрос");
  await expect(page.getByTestId("reply-bar")).toContainText("anna");
  // Typing puts the notice away; a third try goes out with the same reply target.
  await composer(page).press("End");
  await composer(page).pressSequentially("!");
  await expect(page.getByTestId("send-failure")).toHaveCount(0);
  harness.handle("server_send_org_message", (a) => msg("s9", ME, "me", String(a.content)));
  await page.getByRole("button", { name: "Отправить" }).click();
  expect(harness.calls("server_send_org_message")[2].args.replyToId).toBe("m1");
  await expect(row(page, "s9")).toContainText("ответ на вопрос!");
  await expect(composer(page)).toHaveValue("");
  await expect(page.getByTestId("reply-bar")).toHaveCount(0);

  await hoverRow(page, row(page, "m2"));
  await row(page, "m2").getByRole("button", { name: "Изменить" }).click();
  await row(page, "m2").getByTestId("edit-input").fill("новое");
  await row(page, "m2").getByRole("button", { name: "Сохранить" }).click();
  await expect(row(page, "m2").getByTestId("edit-input")).toHaveCount(0);
  await expect(row(page, "m2")).toContainText("моё");
  await expect(row(page, "m2")).not.toContainText("(ред.)");
  await hoverRow(page, row(page, "m1"));
  await row(page, "m1").getByRole("button", { name: "Реакция", exact: true }).click();
  await row(page, "m1").getByTestId("reaction-picker").getByRole("button", { name: "👍" }).click();
  await harness.waitForCall("server_react_org_message");
  await expect(row(page, "m1").getByTestId("reactions")).toHaveCount(0);
});

test("hostile texts, names and pictures are shown as text, and odd records leave the view usable", async ({ page, harness }) => {
  seedOrg(harness, {
    members: { org1: [{ user_pk: ME, nickname: "me", role: "owner" }, { user_pk: ANNA, nickname: "<img src=x onerror=window.__pwned=1>", role: "<i>admin</i>" }] },
  });
  const evil = "<img src=x onerror=window.__pwned=1>";
  seedChannel(harness, [
    msg("h6", BORIS, "boris", "[poll:<b>Q</b>|<i>a</i>|<script>window.__pwned=1</script>]"),
    msg("h5", BORIS, "boris", `[kudos] ${evil} <svg onload=window.__pwned=1>`),
    msg("h4", BORIS, "boris", `[announce:${evil}]\n<script>window.__pwned=1</script> [x](javascript:window.__pwned=1)`),
    msg("h3", ANNA, evil, `${evil} и **жирный**`, { sender: { nickname: evil, avatar_url: "javascript:window.__pwned=1" } }),
    // Records of shapes nobody expected: the view reads them as empty where it must.
    { id: "h2", channel_id: "ch1", sender_pk: 7, sender: "нет", content: { text: 1 }, created_at: 5, reactions: "много" } as unknown as Msg,
    7 as unknown as Msg,
    { channel_id: "ch1", content: "без id" } as unknown as Msg,
    msg("h1", BORIS, null, "без имени"),
  ]);
  harness.handle("server_get_pinned_org_message", () => ({ message: { content: evil } }));
  await openChannel(page, harness);

  await expect(row(page, "h3").getByTestId("sender-name")).toHaveText(evil);
  await expect(row(page, "h3")).toContainText(`${evil} и жирный`);
  await expect(row(page, "h3").locator("strong")).toHaveText("жирный");
  await expect(row(page, "h4").getByTestId("announce-card")).toContainText(evil);
  await expect(row(page, "h4").getByTestId("announce-card")).toContainText("<script>window.__pwned=1</script>");
  await expect(row(page, "h5").getByTestId("kudos-card")).toContainText(`boris отмечает ${evil.split(" ")[0]}`);
  await expect(row(page, "h6").getByTestId("poll-card")).toContainText("<b>Q</b>");
  await expect(row(page, "h6").getByTestId("poll-option").nth(1)).toContainText("<script>window.__pwned=1</script>");
  await expect(page.getByTestId("pinned-bar")).toContainText(evil);
  // The sender without a nickname is shown by the start of the key.
  await expect(row(page, "h1").getByTestId("sender-name")).toHaveText(`${BORIS.slice(0, 10)}…`);
  // The odd record is a row with nothing to show; a number and a record without an id are left out.
  await expect(row(page, "h2")).toHaveCount(1);
  await expect(page.locator('[data-testid="org-message"]')).toHaveCount(6);

  // No picture from the hostile address, no javascript: link, nothing ran.
  const view = page.getByTestId("org-channel-view");
  expect(await view.locator('img[src="x"], img[src^="javascript"], a[href^="javascript"], script, svg').count()).toBe(0);
  await expect(row(page, "h3").locator("img")).toHaveCount(0);

  // The hostile name in the mention list and the member card is text too.
  await composer(page).pressSequentially("@<");
  await expect(page.getByTestId("mention-list").getByRole("option")).toHaveText([`@${evil}<i>admin</i>`]);
  await composer(page).press("Escape");
  await expect(page.getByTestId("mention-list")).toHaveCount(0);
  await row(page, "h3").getByTestId("sender-name").click();
  await expect(page.getByTestId("org-member-card")).toContainText(evil);
  await page.keyboard.press("Escape");
  await expect(page.getByTestId("org-member-card")).toHaveCount(0);
  // A sender who is not among the loaded members still gets a card.
  await row(page, "h1").locator(".oc-avatar-btn").click();
  await expect(page.getByTestId("org-member-card")).toContainText(BORIS.slice(0, 8));
  await page.keyboard.press("Escape");
  await expect(page.getByTestId("org-member-card")).toHaveCount(0);

  // Still usable: a message goes out and shows.
  await composer(page).fill("всё работает");
  await composer(page).press("Enter");
  await expect(row(page, "s1")).toContainText("всё работает");
  expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
});

test("mentions list members by the typed start in any case and put the chosen nickname in", async ({ page, harness }) => {
  seedOrg(harness, {
    members: {
      org1: ["me", "Анна", "анатолий", "Boris", "alice", "Alex", "ANDREW", "amy"].map((n, i) => ({ user_pk: `PK${i}`, nickname: n, role: i === 0 ? "owner" : "member" })),
    },
  });
  seedChannel(harness, []);
  await openChannel(page, harness);
  await composer(page).pressSequentially("привет @");
  await expect(page.getByTestId("mention-list").getByRole("option")).toHaveCount(6);
  await composer(page).pressSequentially("АН");
  await expect(page.getByTestId("mention-list").getByRole("option")).toHaveText([/^@Анна/, /^@анатолий/]);
  await page.getByTestId("mention-list").getByRole("option").nth(1).click();
  await expect(composer(page)).toHaveValue("привет @анатолий ");
  await expect(composer(page)).toBeFocused();
  await expect(page.getByTestId("mention-list")).toHaveCount(0);
});

test("search filters the messages and counts the matches; Escape closes it", async ({ page, harness }) => {
  seedOrg(harness);
  seedChannel(harness, [
    msg("m4", ANNA, "anna", "ПРИВЕТ ещё раз"),
    msg("m3", ANNA, "anna", "удалено", { is_deleted: true, content: "привет" }),
    msg("m2", BORIS, "boris", "пока"),
    msg("m1", ANNA, "anna", "привет всем"),
  ]);
  await page.clock.install();
  await openChannel(page, harness);
  await page.getByTitle("Поиск в канале").click();
  await page.clock.runFor(60);
  const input = page.getByPlaceholder("Поиск по сообщениям...");
  await expect(input).toBeFocused();
  await input.fill("  Привет ");
  await expect(page.getByTestId("org-search")).toContainText("2 совп.");
  await expect(page.locator('[data-testid="org-message"]')).toHaveCount(2);
  await input.fill("ничего такого");
  await expect(page.getByText("Ничего не найдено.")).toBeVisible();
  await input.press("Escape");
  await expect(page.getByTestId("org-search")).toHaveCount(0);
  await expect(page.locator('[data-testid="org-message"]')).toHaveCount(4);
  await page.getByTitle("Поиск в канале").click();
  await expect(page.getByPlaceholder("Поиск по сообщениям...")).toHaveValue("");
});

for (const theme of ["dark", "light"]) {
test(`the view in the ${theme} theme: cards, votes, the pinned bar, a reply and someone typing`, async ({ page, harness }, testInfo) => {
  seedOrg(harness, {}, { settings: { theme, notify_sounds: true } });
  const w = seedChannel(harness, [
    msg("m7", ME, "me", "Выложил сборку, `make test` проходит.\nСмотрите **changelog**.", { reactions: [{ emoji: "🎉", count: 3, mine: true }, { emoji: "👍", count: 1, mine: false }] }),
    msg("m6", BORIS, "boris", "[poll:Когда созвон по релизу?|Вторник 10:00|Среда 15:00|Пятница 12:00]",
      { reactions: [{ emoji: "1️⃣", count: 2, mine: false }, { emoji: "2️⃣", count: 5, mine: true }, { emoji: "3️⃣", count: 1, mine: false }] }),
    msg("m5", ANNA, "anna", "[kudos] @boris За ночной разбор падения сборки!"),
    msg("m4", ANNA, "anna", "[announce:Релиз 2.24 в пятницу]\n\nЗаморозка кода в **четверг 18:00**. Вопросы — в тред.", { is_edited: true }),
    msg("m3", BORIS, "boris", "Сообщение удалено", { is_deleted: true, content: "" }),
    msg("m2", BORIS, "boris", "> цитата из вчерашнего\nсогласен, давайте так"),
    msg("m1", ANNA, "anna", "Доброе утро! Планёрка в 10:00."),
  ]);
  w.pinned = { message: w.messages.find((m) => m.id === "m4") };

  await openChannel(page, harness);
  await harness.emit("org-typing", { sender_pk: ANNA, channel_id: "ch1", nickname: "anna", is_typing: true });
  await hoverRow(page, row(page, "m5"));
  await row(page, "m5").getByRole("button", { name: "Ответить" }).click();
  await composer(page).fill("Спасибо, @boris!");
  await hoverRow(page, row(page, "m7"));
  await expect(page.getByTestId("org-typing")).toBeVisible();
  await shot(page, testInfo, `org-channel-${theme}`);

  await composer(page).fill("/");
  await shot(page, testInfo, `org-channel-slash-${theme}`);
  await composer(page).fill("/poll");
  await composer(page).press("Enter");
  await page.getByTestId("org-poll-dialog").getByPlaceholder("Вопрос опроса").fill("Где обедаем?");
  await page.getByTestId("org-poll-dialog").getByPlaceholder("Вариант 1").fill("Столовая");
  await shot(page, testInfo, `org-channel-poll-${theme}`);
});
}

test("a thread opens beside the messages, lists its replies by time and answers in the thread", async ({ page, harness }, testInfo) => {
  seedOrg(harness);
  seedChannel(harness, [msg("m2", BORIS, "boris", "другое"), msg("m1", ANNA, "anna", "обсудим релиз?")]);
  const replies = [
    msg("r2", BORIS, "boris", "второй ответ", { created_at: "2025-03-10T10:05:00Z" }),
    msg("r1", ME, "me", "первый ответ", { created_at: "2025-03-10T10:01:00Z" }),
  ];
  harness.handle("server_get_org_thread", () => replies);
  harness.handle("server_send_thread_message", (a) => msg("r3", ME, "me", String(a.content), { created_at: "2025-03-10T10:09:00Z" }));
  await openChannel(page, harness);
  await hoverRow(page, row(page, "m1"));
  await row(page, "m1").getByRole("button", { name: "Тред" }).click();
  const panel = page.getByTestId("thread-panel");
  await expect(panel.getByTestId("org-message")).toHaveCount(3);
  await expect(panel.getByTestId("org-message").first()).toContainText("обсудим релиз?");
  await expect(panel.getByTestId("org-message").nth(1)).toContainText("первый ответ");
  await expect(panel.getByTestId("org-message").nth(2)).toContainText("второй ответ");
  await expect(panel).toContainText("Ответов: 2");
  // Inside the thread a message cannot be answered, opened again or pinned.
  await hoverRow(page, panel.getByTestId("org-message").nth(1));
  await expect(panel.getByRole("button", { name: "Ответить", exact: true })).toHaveCount(0);
  await expect(panel.getByRole("button", { name: "Изменить" })).toHaveCount(1);

  await panel.getByTestId("thread-composer").fill("  третий  ");
  await panel.getByTestId("thread-composer").press("Enter");
  expect((await harness.waitForCall("server_send_thread_message")).args).toEqual({
    orgId: "org1", channelId: "ch1", threadId: "m1", content: "третий",
  });
  await expect(panel.getByTestId("org-message").nth(3)).toContainText("третий");
  await expect(panel.getByTestId("thread-composer")).toHaveValue("");
  await shot(page, testInfo, "org-channel-thread");
  // The channel's own list does not take thread replies.
  await expect(page.getByTestId("org-message-list").getByTestId("org-message")).toHaveCount(2);

  harness.fail("server_send_thread_message", "нет связи");
  await panel.getByTestId("thread-composer").fill("четвёртый");
  await panel.getByTestId("thread-composer").press("Enter");
  await expect(panel.getByRole("alert")).toHaveText("Сообщение не отправлено: нет связи");
  await expect(panel.getByTestId("thread-composer")).toHaveValue("четвёртый");

  await panel.getByRole("button", { name: "Закрыть тред" }).click();
  await expect(panel).toHaveCount(0);
});

test("a long channel scrolls back to its first message, and a new message brings the end into view", async ({ page, harness }) => {
  seedOrg(harness);
  const list = Array.from({ length: 150 }, (_, k) => {
    const i = 150 - k;
    return msg(`m${i}`, i % 2 ? ANNA : BORIS, i % 2 ? "anna" : "boris", `сообщение номер ${i}`);
  });
  seedChannel(harness, list);
  await openChannel(page, harness);
  const box = page.getByTestId("org-message-list");
  const inView = async (id: string) => {
    const r = await row(page, id).boundingBox();
    const b = await box.boundingBox();
    return r !== null && b !== null && r.y >= b.y - 1 && r.y + r.height <= b.y + b.height + 1;
  };
  await expect.poll(() => inView("m150")).toBe(true);
  // Not every row is drawn at first; scrolling up brings the older ones, in order, each once.
  expect(await box.getByTestId("org-message").count()).toBeLessThan(150);
  // (each scroll to the top draws one more block, after a frame or more: scroll until the first is in)
  await expect(async () => {
    await box.evaluate((el) => el.scrollTo({ top: 0 }));
    await expect(row(page, "m1")).toHaveCount(1, { timeout: 250 });
  }).toPass({ timeout: 15_000 });
  const ids = await box.getByTestId("org-message").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.msgId));
  expect(ids).toEqual(Array.from({ length: 150 }, (_, k) => `m${k + 1}`));
  // Reading at the top, a new message scrolls the list to its end.
  await box.evaluate((el) => el.scrollTo({ top: 0 }));
  await harness.emit("org-message", msg("m151", ANNA, "anna", "только что"));
  await expect.poll(() => inView("m151")).toBe(true);
});

test("Enter that ends an input-method composition sends and saves nothing", async ({ page, harness }) => {
  seedOrg(harness);
  seedChannel(harness, [msg("m2", ME, "me", "моё"), msg("m1", ANNA, "anna", "вопрос")]);
  harness.handle("server_get_org_thread", () => []);
  harness.handle("server_send_thread_message", () => null);
  await openChannel(page, harness);
  // The two ways engines mark a press inside a composition: the flag, and the key code 229.
  const composingEnter = async (target: Locator) => {
    await target.dispatchEvent("keydown", { key: "Enter", code: "Enter", isComposing: true, bubbles: true, cancelable: true });
    await target.evaluate((el) => {
      const legacy = new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true, cancelable: true });
      Object.defineProperty(legacy, "keyCode", { get: () => 229 });
      el.dispatchEvent(legacy);
    });
  };

  await composer(page).fill("こんにちは");
  await composingEnter(composer(page));
  await expect(composer(page)).toHaveValue("こんにちは");

  await hoverRow(page, row(page, "m2"));
  await row(page, "m2").getByRole("button", { name: "Изменить" }).click();
  const edit = row(page, "m2").getByTestId("edit-input");
  await edit.fill("編集");
  await composingEnter(edit);
  await expect(edit).toBeVisible();

  await hoverRow(page, row(page, "m1"));
  await row(page, "m1").getByRole("button", { name: "Тред" }).click();
  const thread = page.getByTestId("thread-composer");
  await thread.fill("返信");
  await composingEnter(thread);
  await expect(thread).toHaveValue("返信");

  // A plain Enter still sends.
  await thread.press("Enter");
  await harness.waitForCall("server_send_thread_message");
  for (const cmd of ["server_send_org_message", "server_edit_org_message"] as const) expect(harness.calls(cmd)).toHaveLength(0);
  expect(harness.calls("server_send_thread_message")).toHaveLength(1);
});
