// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StoreApi } from "zustand";
import { createUiStore } from "./index";
import { answer, callsOf, contact, fail, resetProgram } from "./messaging.testkit";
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

describe("lists and contacts", () => {
  it.each([
    ["loadContacts", "get_contacts", "contacts"],
    ["loadContactRequests", "get_contact_requests", "contactRequests"],
  ] as const)("%s replaces the list, and on failure passes the text on and keeps it", async (action, cmd, key) => {
    const first = [{ id: 1 }];
    answer(cmd, () => first);
    await st()[action]();
    expect(st()[key]).toEqual(first);

    fail(cmd, "database is locked");
    await expect(st()[action]()).rejects.toBe("database is locked");
    expect(st()[key]).toEqual(first);
  });

  it("updateContactStatus changes only what it is given", () => {
    store.setState({ contacts: [contact("pkA"), contact("pkB")] });
    st().updateContactStatus("pkA", "online");
    expect(st().contacts[0]).toEqual(contact("pkA", { status: "online" }));

    st().updateContactStatus("pkA", "away", "обед", "");
    expect(st().contacts[0]).toEqual(contact("pkA", { status: "away", status_text: "обед" }));

    st().updateContactStatus("pkA", "dnd", null, "data:image/png;base64,QkJC");
    expect(st().contacts[0]).toEqual(
      contact("pkA", { status: "dnd", status_text: null, avatar_data: "data:image/png;base64,QkJC" }),
    );
    expect(st().contacts[1]).toEqual(contact("pkB"));
  });

  it("adding and deleting a contact refresh the requests and the contacts", async () => {
    answer("send_contact_request", () => null);
    answer("delete_contact", () => null);
    answer("get_contact_requests", () => [{ id: 1 }]);
    answer("get_contacts", () => [contact("pkB")]);

    await st().addContact("pkA", "Аня");
    expect(callsOf("send_contact_request")).toEqual([{ recipientPk: "pkA", nickname: "Аня" }]);
    expect(st().contactRequests).toEqual([{ id: 1 }]);

    await st().deleteContact("pkA");
    expect(callsOf("delete_contact")).toEqual([{ publicKey: "pkA" }]);
    expect(st().contacts).toEqual([contact("pkB")]);
  });
});
