// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StoreApi } from "zustand";
import { createUiStore } from "./index";
import { answer, callsOf, fail, resetProgram, settle } from "./messaging.testkit";
import type { UiState } from "./state";

vi.mock("../api/core", async (real) => ({
  ...(await real<typeof import("../api/core")>()),
  invoke: (await import("./messaging.testkit")).invoke,
}));

const makeStore = (): StoreApi<UiState> => createUiStore();
let store: StoreApi<UiState>;
const st = () => store.getState();

beforeEach(() => {
  resetProgram();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  store = makeStore();
});

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("own status", () => {
  it.each([
    [undefined, false],
    ["", false],
    ["   ", false],
    ["  На встрече  ", true],
  ])("text %j sends the profile too: %s", async (text, profile) => {
    answer("set_status", () => null);
    answer("server_update_profile", () => null);
    st().setMyStatus("dnd", text);
    expect(st().myStatus).toBe("dnd");
    await settle();
    // No text keeps the stored status line: the key is left out, not sent empty.
    expect(callsOf("set_status")).toEqual([text === undefined ? { status: "dnd" } : { status: "dnd", text }]);
    expect(callsOf("server_update_profile")).toEqual(
      profile ? [{ nickname: null, avatarUrl: null, statusText: "На встрече", customId: null }] : [],
    );
  });

  it("keeps the chosen status when both commands fail", async () => {
    fail("set_status", "database is locked");
    fail("server_update_profile", "Not connected to server");
    st().setMyStatus("away", "скоро буду");
    await settle();
    expect(st().myStatus).toBe("away");
  });
});

describe("identity", () => {
  const info = { nickname: "Аня", public_key: "pkMe", has_identity: true };

  it("with an identity: adds the remembered account, shows the main page, then the avatar", async () => {
    localStorage.setItem("tarnik_email", "anya@example.org");
    localStorage.setItem("tarnik_username", "anya");
    answer("get_identity", () => info);
    answer("get_settings", () => ({ avatar_data: "data:image/png;base64,QUJD" }));
    const seen: string[] = [];
    store.subscribe((s) => seen.push(`${s.page}:${s.identity ? "identity" : "none"}`));

    await st().loadIdentity();

    // The page and the identity change together: no view sees one without the other.
    expect(seen[0]).toBe("main:identity");

    expect(st().identity).toEqual({ ...info, email: "anya@example.org", username: "anya" });
    expect(st().identity).not.toHaveProperty("user_id");
    expect(st().page).toBe("main");
    expect(st().myAvatar).toBe("data:image/png;base64,QUJD");
  });

  it.each([
    ["an empty avatar", () => ({ avatar_data: "" })],
    ["a failing settings read", () => { throw "database is locked"; }],
  ])("with %s the page still opens and the avatar stays unset", async (_, settings) => {
    localStorage.setItem("tarnik_user_id", "u-1");
    answer("get_identity", () => info);
    answer("get_settings", settings);
    await st().loadIdentity();
    expect(st().identity).toEqual({ ...info, user_id: "u-1" });
    expect(st().page).toBe("main");
    expect(st().myAvatar).toBeNull();
  });

  it("without an identity shows onboarding; a failure is passed on and leaves the page", async () => {
    store.setState({ page: "settings" });
    answer("get_identity", () => ({ nickname: "", public_key: "", has_identity: false }));
    await st().loadIdentity();
    expect(st().page).toBe("onboarding");
    expect(callsOf("get_settings")).toEqual([]);

    store.setState({ page: "main" });
    fail("get_identity", "Identity file is damaged");
    await expect(st().loadIdentity()).rejects.toBe("Identity file is damaged");
    expect(st().page).toBe("main");
  });
});

describe("page, flags and toasts", () => {
  it("toasts take rising ids from one counter and leave by id", () => {
    const other = makeStore();
    st().addToast({ type: "message", title: "Аня", body: "привет", chatId: 1, senderPk: "pkA" });
    other.getState().addToast({ type: "error", title: "Ошибка" });
    st().addToast({ type: "success", title: "Готово" });
    const [first, second] = st().toasts;
    const between = other.getState().toasts[0];
    expect(first).toEqual({ id: first.id, type: "message", title: "Аня", body: "привет", chatId: 1, senderPk: "pkA" });
    expect(between.id).toBe(first.id + 1);
    expect(second.id).toBe(first.id + 2);

    st().removeToast(first.id);
    expect(st().toasts).toEqual([second]);
  });

  it("simple setters set their key", () => {
    st().setPage("settings");
    st().setSidebarSearch("ан");
    st().setMyAvatar("data:image/png;base64,QUJD");
    st().setServerConnected(true);
    st().setIdentity({ nickname: "Аня", public_key: "pkMe", has_identity: true });
    expect(st()).toMatchObject({
      page: "settings", sidebarSearch: "ан", myAvatar: "data:image/png;base64,QUJD", serverConnected: true,
      identity: { nickname: "Аня", public_key: "pkMe", has_identity: true },
    });
  });
});
