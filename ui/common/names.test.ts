import { describe, expect, it } from "vitest";
import { contactName, findContact } from "./names";

describe("contactName", () => {
  it.each([
    ["the alias first", { local_alias: "Аня", nickname: "anna" }, "Аня"],
    ["the nickname without an alias", { local_alias: null, nickname: "anna" }, "anna"],
    ["the nickname for an empty alias", { local_alias: "", nickname: "anna" }, "anna"],
    ["the nickname for an alias of blanks", { local_alias: "  ", nickname: "anna" }, "anna"],
    ["no surrounding blanks", { local_alias: " Аня ", nickname: "anna" }, "Аня"],
    ["nothing for neither", { local_alias: null, nickname: " " }, ""],
    ["nothing for no contact", undefined, ""],
  ])("%s", (_name, c, expected) => {
    expect(contactName(c)).toBe(expected);
  });

  it("finds a contact by its key, and none for no key", () => {
    const contacts = [{ public_key: "A" }, { public_key: "B" }];
    expect(findContact(contacts, "B")).toBe(contacts[1]);
    expect(findContact(contacts, "C")).toBeUndefined();
    expect(findContact([{ public_key: "" }], "")).toBeUndefined();
    expect(findContact(contacts, null)).toBeUndefined();
  });
});
