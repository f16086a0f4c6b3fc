// A signed-in user with a few contacts and chats, for the window frame's page tests.
import type { Page } from "@playwright/test";
import type { SettingsRecord } from "../api/commands";
import { expect, type Harness } from "./harness";

export const ME = "MEKEY0000000000000000000000000000000000000";
export const ANNA = "ANNAKEY111111111111111111111111111111111111";
export const BORIS = "BORISKEY22222222222222222222222222222222222";

export function contact(pk: string, nickname: string, status = "offline", localAlias: string | null = null) {
  return {
    id: 1, public_key: pk, nickname, local_alias: localAlias, status, status_text: null, last_seen: null,
    notes: null, is_blocked: false, is_favorite: false, added_at: 0, verified: false, avatar_data: null,
    local_folder: null,
  };
}

export function chat(id: number, peer: string | null, unread = 0, extra: Record<string, unknown> = {}) {
  return {
    id, chat_type: peer ? "direct" : "group", peer_key: peer, group_id: null, created_at: 0,
    last_message: null, last_message_time: null, unread_count: unread, group_name: null, ...extra,
  };
}

export function message(id: number, chatId: number, sender: string, text: string) {
  return {
    id, chat_id: chatId, sender_key: sender, content: "{}", content_type: "text", timestamp: 1_700_000_000 + id,
    status: "sent", reply_to: null as number | null, edited_at: null as number | null, is_deleted: false,
    plaintext: text,
  };
}

export interface World {
  contacts: ReturnType<typeof contact>[];
  chats: ReturnType<typeof chat>[];
  messages: Record<number, ReturnType<typeof message>[]>;
  settings: Partial<SettingsRecord>;
}

// Handlers read the world at call time, so a test changes what the program answers by
// changing the object.
export function signIn(harness: Harness, world: Partial<World> = {}): World {
  const w: World = {
    contacts: world.contacts ?? [contact(ANNA, "anna", "online", "Аня"), contact(BORIS, "boris", "away")],
    chats: world.chats ?? [chat(1, ANNA), chat(2, BORIS)],
    messages: world.messages ?? {},
    settings: world.settings ?? { theme: "dark", notify_sounds: true },
  };
  harness.handle("get_identity", () => ({ nickname: "me", public_key: ME, has_identity: true }));
  harness.handle("get_settings", () => w.settings);
  harness.handle("get_contacts", () => w.contacts);
  harness.handle("get_chats", () => w.chats);
  harness.handle("get_messages", (a) => w.messages[Number(a.chatId)] ?? []);
  harness.handle("server_get_store", () => ({ sticker_packs: [], gifts: [] }));
  return w;
}

export async function openMain(page: Page, harness: Harness, path = "/"): Promise<void> {
  await harness.goto(path);
  await expect(page.locator('[data-screen="main"]')).toBeVisible();
}

// A sound as the harness saw it: the oscillators' types and starting pitches.
export async function soundShapes(harness: Harness): Promise<string[]> {
  const rec = await harness.sounds();
  return rec.map((r) => r.oscillators.map((o) => `${o.type} ${o.frequency}`).join(" + "));
}

export const CHIME = "sine 880 + sine 1320";
export const ONLINE = "sine 660";
export const NUDGE = "sawtooth 110 + square 87 + sine 18";

// Stops the page's installed clock where it is: from here on only the test moves time, so a
// slow machine cannot let a timer fire early.
export async function pauseClock(page: Page): Promise<void> {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1_000);
}

// The window shake lasts a fraction of a second, less than a busy machine may take between two
// looks: the page records that it happened, and the test asks for that record.
export async function watchShake(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __shook?: boolean };
    w.__shook = false;
    new MutationObserver(() => {
      if (document.body.classList.contains("nudge-shake")) w.__shook = true;
    }).observe(document.body, { attributes: true, attributeFilter: ["class"] });
  });
}

export async function expectShook(page: Page): Promise<void> {
  await expect.poll(() => page.evaluate(() => (window as unknown as { __shook?: boolean }).__shook)).toBe(true);
}
