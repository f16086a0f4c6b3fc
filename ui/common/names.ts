// The name a contact goes by on this device, one rule for every screen: the user's own alias
// for the contact, else the contact's nickname; blanks alone are no name. Each screen keeps
// its own text for a contact with neither (the start of the key, "Контакт", …). The contact
// list is the exception: its rows show the nickname (chat/sidebar/rules.ts, listedName).
import type { DbContact } from "../store/records";

export type Named = Pick<DbContact, "local_alias" | "nickname">;

export function contactName(c: Partial<Named> | null | undefined): string {
  return c?.local_alias?.trim() || c?.nickname?.trim() || "";
}

export function findContact<C extends Pick<DbContact, "public_key">>(
  contacts: readonly C[], key: string | null | undefined,
): C | undefined {
  if (!key) return undefined;
  return contacts.find((c) => c.public_key === key);
}
