// The store screen: reached from the empty sticker picker, loaded when the server link comes
// up, buying packs and sending gifts to a contact through the recipient chooser, its failures
// and what it makes of server texts and pictures it must not trust.
import type { Page } from "@playwright/test";
import { test, expect, type Harness } from "./harness";
import { ANNA, BORIS, signIn } from "./frame-fixtures";

const SHOTS = process.env.TARNIK_SHOT_DIR;

async function shot(page: Page, name: string, outputPath: (n: string) => string): Promise<void> {
  await page.screenshot({ path: outputPath(`${name}.png`) });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

// Small PNGs in three colours, so pictures load without a network.
const PNG = {
  red: "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGM44WaDFTEMLQkAX6hSgQ93i5QAAAAASUVORK5CYII=",
  green: "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGMIWBWFFTEMLQkANDdVAYfXDp8AAAAASUVORK5CYII=",
  blue: "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGNwy9uHFTEMLQkABuRcgf8ofQoAAAAASUVORK5CYII=",
};
const png = (colour: keyof typeof PNG) => `data:image/png;base64,${PNG[colour]}`;

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

const sticker = (id: string, emoji: string, url = png("green")) => ({ id, pack_id: "p", file_url: url, emoji, sort_order: 0 });

function catalogue() {
  return {
    sticker_packs: [
      { id: "bears", name: "Медведи", description: "Медведи на каждый день", cover_url: png("blue"), price: 149,
        is_free: false, is_active: true, is_purchased: false,
        stickers: ["😴", "👋", "😺", "🐻", "🍯", "🎉"].map((e, i) => sticker(`b${i}`, e)) },
      { id: "cats", name: "Коты", description: "", cover_url: "", price: 0, is_free: true, is_active: true,
        is_purchased: false, stickers: [sticker("c1", "😺")] },
      { id: "owned", name: "Мои", description: "уже есть", cover_url: png("red"), price: 50, is_free: false,
        is_active: true, is_purchased: true, stickers: [] },
      { id: "evil", name: HOSTILE, description: "<script>window.__pwned=2</script>",
        cover_url: "javascript:window.__pwned=3", price: 10, is_free: false, is_active: true, is_purchased: false,
        stickers: [sticker("e1", "💣", "http://evil.example/x.png"), sticker("e2", "🧨", "data:image/svg+xml,<svg/>")] },
    ],
    my_sticker_packs: [{ id: "owned", name: "Мои", description: "", cover_url: "", price: 50, is_free: false,
      is_active: true, is_purchased: true, stickers: [] }],
    gifts: [
      { id: "rose", name: "Роза", description: "Одна роза", image_url: png("red"), price: 50 },
      { id: "hug", name: "Объятие", description: "", image_url: "", price: 0 },
    ],
  };
}

// Alerts the page showed, accepted as a user would.
function alerts(page: Page): string[] {
  const seen: string[] = [];
  page.on("dialog", (d) => {
    seen.push(d.message());
    void d.accept();
  });
  return seen;
}

// The store as a user reaches it while owning no stickers: a chat, its sticker picker, the
// picker's link to the store.
async function openStore(page: Page, harness: Harness): Promise<void> {
  await harness.goto();
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
  await page.getByTestId("contact-row").filter({ hasText: "anna" }).click();
  await page.getByRole("button", { name: "Стикеры" }).click();
  await page.getByTestId("sticker-picker").getByRole("button", { name: "Перейдите в Магазин" }).click();
  await expect(page.getByTestId("store-screen")).toBeVisible();
}

async function connect(page: Page, harness: Harness): Promise<void> {
  const before = harness.calls("server_get_store").length;
  await harness.emit("server-connected", null);
  await expect.poll(() => harness.calls("server_get_store").length).toBeGreaterThan(before);
  await expect(page.getByRole("heading", { name: "Магазин" })).toBeVisible();
}

const store = (page: Page) => page.getByTestId("store-screen");
const pack = (page: Page, name: string) => store(page).getByRole("article", { name, exact: true });
const gift = (page: Page, name: string) => store(page).getByRole("article", { name, exact: true });

function world(harness: Harness) {
  signIn(harness);
  harness.handle("get_messages", () => []);
  harness.handle("server_get_my_stickers", () => []);
  let cat: unknown = { sticker_packs: [], gifts: [] };
  harness.handleUnchecked("server_get_store", () => cat);
  return { setCatalogue: (c: unknown) => (cat = c) };
}

test("offline the store names its server; connected it loads, buys a paid and a free pack and sends gifts",
  async ({ page, harness }, testInfo) => {
    const w = world(harness);
    harness.handle("server_buy", (a) => ({ id: "pay1", item_id: a.itemId, amount: 149, status: "completed" }));
    harness.handle("server_send_gift", () => null);
    const shown = alerts(page);
    await page.clock.install();
    await openStore(page, harness);

    await expect(store(page)).toContainText("🔌");
    await expect(store(page)).toContainText("Нет подключения к серверу");
    await expect(store(page)).toContainText("Магазин доступен только при подключении к tarnik.app");
    expect(harness.calls("server_get_store")).toHaveLength(0);

    w.setCatalogue(catalogue());
    await connect(page, harness);
    await expect(store(page).getByRole("tab", { name: "Стикеры" })).toHaveAttribute("aria-selected", "true");
    await expect(pack(page, "Медведи")).toContainText("Медведи на каждый день");
    await expect(pack(page, "Медведи").locator(".store-pack-sample img")).toHaveCount(5);
    await expect(pack(page, "Медведи").getByRole("button", { name: "149 ₽" })).toBeVisible();
    await expect(pack(page, "Коты").getByRole("button", { name: "Получить" })).toBeVisible();
    await expect(pack(page, "Мои")).toContainText("✓ Есть");
    await expect(pack(page, "Мои").getByRole("button")).toHaveCount(0);
    await shot(page, "store-stickers-dark", (n) => testInfo.outputPath(n));

    // One load for the screen, one for the sticker picker's packs.
    await expect.poll(() => harness.calls("server_get_store").length).toBe(2);

    // A paid pack: bought, the picker's packs reloaded, the banner for three seconds.
    await pack(page, "Медведи").getByRole("button", { name: "149 ₽" }).click();
    await expect(store(page).getByRole("status")).toHaveText("Набор «Медведи» куплен!");
    expect(harness.calls("server_buy").map((c) => c.args)).toEqual([
      { itemType: "sticker_pack", itemId: "bears", toPk: null, message: null, isAnonymous: false },
    ]);
    // The sticker picker's list is reloaded; on screen the pack is owned at once.
    await expect.poll(() => harness.calls("server_get_store").length).toBe(3);
    await expect(pack(page, "Медведи")).toContainText("✓ Есть");
    await expect(pack(page, "Медведи").getByRole("button")).toHaveCount(0);
    await page.clock.runFor(3100);
    await expect(store(page).getByRole("status")).toHaveCount(0);

    // A free pack goes through the same purchase.
    await pack(page, "Коты").getByRole("button", { name: "Получить" }).click();
    await expect(store(page).getByRole("status")).toHaveText("Набор «Коты» куплен!");
    expect(harness.calls("server_buy").at(-1)!.args).toMatchObject({ itemType: "sticker_pack", itemId: "cats" });

    // Gifts: a priced one and a free one.
    await store(page).getByRole("tab", { name: "Подарки" }).click();
    await expect(store(page).getByRole("tab", { name: "Подарки" })).toHaveAttribute("aria-selected", "true");
    await expect(gift(page, "Роза").getByRole("button", { name: "50 ₽" })).toBeVisible();
    await expect(gift(page, "Объятие").getByRole("button", { name: "Подарить" })).toBeVisible();

    await gift(page, "Роза").getByRole("button", { name: "50 ₽" }).click();
    const chooser = gift(page, "Роза").getByTestId("gift-chooser");
    const recipient = chooser.getByRole("combobox", { name: "Получатель" });
    await expect(recipient.locator("option")).toHaveText(["— Выберите получателя —", "Аня", "boris"]);
    await expect(recipient).toHaveValue("");

    // No recipient: the alert, nothing sent.
    await chooser.getByRole("button", { name: "Отправить" }).click();
    await expect.poll(() => shown).toEqual(["Выберите получателя"]);
    expect(harness.calls("server_send_gift")).toHaveLength(0);

    await recipient.selectOption({ label: "Аня" });
    await chooser.getByRole("textbox", { name: "Сообщение (необязательно)" }).fill("С днём рождения!");
    await shot(page, "store-gift-chooser-dark", (n) => testInfo.outputPath(n));
    await chooser.getByRole("button", { name: "Отправить" }).click();
    await expect(store(page).getByRole("status")).toHaveText("Подарок «Роза» отправлен!");
    await expect(chooser).toHaveCount(0);
    expect(harness.calls("server_send_gift").map((c) => c.args)).toEqual([
      { giftId: "rose", toPk: ANNA, message: "С днём рождения!", isAnonymous: false },
    ]);

    // Opening a chooser starts with no recipient; one chooser at a time; no message, no key.
    await gift(page, "Роза").getByRole("button", { name: "50 ₽" }).click();
    await expect(gift(page, "Роза").getByRole("combobox", { name: "Получатель" })).toHaveValue("");
    await gift(page, "Объятие").getByRole("button", { name: "Подарить" }).click();
    await expect(store(page).getByTestId("gift-chooser")).toHaveCount(1);
    const hug = gift(page, "Объятие").getByTestId("gift-chooser");
    await expect(hug.getByRole("textbox")).toHaveValue("");
    await hug.getByRole("combobox", { name: "Получатель" }).selectOption(BORIS);
    await hug.getByRole("button", { name: "Отправить" }).click();
    await expect(store(page).getByRole("status")).toHaveText("Подарок «Объятие» отправлен!");
    expect(harness.calls("server_send_gift").at(-1)!.args).toStrictEqual({ giftId: "hug", toPk: BORIS, isAnonymous: false });

    // "Отмена" closes the chooser and forgets the message.
    await gift(page, "Роза").getByRole("button", { name: "50 ₽" }).click();
    await gift(page, "Роза").getByRole("textbox").fill("черновик");
    await gift(page, "Роза").getByRole("button", { name: "Отмена" }).click();
    await expect(store(page).getByTestId("gift-chooser")).toHaveCount(0);
    await gift(page, "Роза").getByRole("button", { name: "50 ₽" }).click();
    await expect(gift(page, "Роза").getByRole("textbox")).toHaveValue("");
    expect(harness.calls("server_send_gift")).toHaveLength(2);
    expect(shown).toEqual(["Выберите получателя"]);
  });

test("a failing purchase or gift is reported in an alert; the button waits for the purchase",
  async ({ page, harness }) => {
    const w = world(harness);
    w.setCatalogue(catalogue());
    harness.fail("server_buy", "Buy error 402 Payment Required: ");
    harness.hold("server_buy");
    harness.fail("server_send_gift", "Send gift error 500 Internal Server Error: ");
    const shown = alerts(page);
    await openStore(page, harness);
    await connect(page, harness);

    const buy = pack(page, "Медведи").getByRole("button", { name: "149 ₽" });
    await buy.click();
    await expect.poll(() => harness.held("server_buy")).toBe(1);
    await expect(buy).toBeDisabled();
    await expect(pack(page, "Коты").getByRole("button", { name: "Получить" })).toBeEnabled();
    await harness.release("server_buy");
    await expect.poll(() => shown).toEqual(["Ошибка покупки: Buy error 402 Payment Required: "]);
    await expect(buy).toBeEnabled();
    await expect(store(page).getByRole("status")).toHaveCount(0);

    // A refusal without a text.
    harness.fail("server_buy", "");
    await buy.click();
    await harness.release("server_buy");
    await expect.poll(() => shown.at(-1)).toBe("Ошибка покупки: Unknown");

    await store(page).getByRole("tab", { name: "Подарки" }).click();
    await gift(page, "Роза").getByRole("button", { name: "50 ₽" }).click();
    const chooser = gift(page, "Роза").getByTestId("gift-chooser");
    await chooser.getByRole("combobox").selectOption(ANNA);
    await chooser.getByRole("textbox").fill("привет");
    await chooser.getByRole("button", { name: "Отправить" }).click();
    await expect.poll(() => shown.at(-1)).toBe("Ошибка: Send gift error 500 Internal Server Error: ");
    // The chooser stays open with what the user chose and wrote.
    await expect(chooser.getByRole("combobox")).toHaveValue(ANNA);
    await expect(chooser.getByRole("textbox")).toHaveValue("привет");
    await expect(store(page).getByRole("status")).toHaveCount(0);
  });

test("only a completed payment is a purchase; a double click buys once", async ({ page, harness }) => {
  const w = world(harness);
  w.setCatalogue(catalogue());
  const shown = alerts(page);
  await openStore(page, harness);
  await connect(page, harness);
  const cases: [unknown, string][] = [
    [{ id: "pay1", item_id: "bears", amount: 149, currency: "RUB", type: "sticker_pack", status: "pending" }, "Покупка не завершена: pending"],
    [{ id: "pay2", status: "declined" }, "Покупка не завершена: declined"],
    [null, "Покупка не завершена: Unknown"],
  ];
  const buy = pack(page, "Медведи").getByRole("button", { name: "149 ₽" });
  for (const [answer, text] of cases) {
    harness.handle("server_buy", () => answer);
    await buy.click();
    await expect.poll(() => shown.at(-1)).toBe(text);
    await expect(store(page).getByRole("status")).toHaveCount(0);
    await expect(buy).toBeEnabled();
  }

  harness.handle("server_buy", (a) => ({ id: "pay3", item_id: a.itemId, status: "completed" }));
  harness.hold("server_buy");
  const before = harness.calls("server_buy").length;
  await buy.dblclick();
  await harness.release("server_buy");
  await expect(store(page).getByRole("status")).toHaveText("Набор «Медведи» куплен!");
  await expect(pack(page, "Медведи")).toContainText("✓ Есть");
  expect(harness.calls("server_buy")).toHaveLength(before + 1);
});

test("a failed or malformed catalogue shows the failure, the page stays usable and the next connection loads again",
  async ({ page, harness }) => {
    world(harness);
    await openStore(page, harness);

    harness.fail("server_get_store", "Not connected to server");
    await harness.emit("server-connected", null);
    await expect(store(page).getByRole("alert")).toHaveText("Not connected to server");

    // An answer that is not a catalogue.
    harness.handleUnchecked("server_get_store", () => "<html>bad gateway</html>");
    await harness.emit("server-disconnected", null);
    await expect(store(page)).toContainText("Нет подключения к серверу");
    await harness.emit("server-connected", null);
    await expect(store(page).getByRole("alert")).toHaveText("Ошибка загрузки магазина");

    // A failure without a text.
    harness.fail("server_get_store", "");
    await harness.emit("server-disconnected", null);
    await harness.emit("server-connected", null);
    await expect(store(page).getByRole("alert")).toHaveText("Ошибка загрузки магазина");

    // Lists of the wrong kind inside: what is readable is shown.
    harness.handleUnchecked("server_get_store", () => ({ sticker_packs: { a: 1 }, gifts: [null, { id: "g", name: "Свеча", price: "?" }] }));
    await harness.emit("server-disconnected", null);
    await harness.emit("server-connected", null);
    await expect(store(page)).toContainText("Пока нет стикеров в магазине");
    await store(page).getByRole("tab", { name: "Подарки" }).click();
    await expect(gift(page, "Свеча").getByRole("button", { name: "Подарить" })).toBeVisible();

    // Empty lists.
    harness.handle("server_get_store", () => ({ sticker_packs: [], gifts: [] }));
    await harness.emit("server-disconnected", null);
    await harness.emit("server-connected", null);
    await expect(store(page)).toContainText("Пока нет подарков в магазине");
    await store(page).getByRole("tab", { name: "Стикеры" }).click();
    await expect(store(page)).toContainText("Пока нет стикеров в магазине");

    // The rest of the page still answers: choosing a chat leaves the store.
    await page.getByTestId("contact-row").filter({ hasText: "boris" }).click();
    await expect(store(page)).toHaveCount(0);
  });

test("server texts stay text and pictures from unsafe sources are not loaded", async ({ page, harness }) => {
  const w = world(harness);
  w.setCatalogue(catalogue());
  await openStore(page, harness);
  await connect(page, harness);

  const evil = pack(page, HOSTILE);
  await expect(evil).toContainText(HOSTILE);
  await expect(evil).toContainText("<script>window.__pwned=2</script>");
  // Neither the cover (javascript:), the http: sticker nor the SVG one becomes a picture.
  await expect(evil.locator("img")).toHaveCount(0);
  await expect(evil).toContainText("💣");
  const sources = await store(page).locator("img").evaluateAll((imgs) => imgs.map((i) => i.getAttribute("src") ?? ""));
  expect(sources.length).toBeGreaterThan(0);
  for (const src of sources) expect(src).toMatch(/^data:image\/png;base64,/);
  expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
});
