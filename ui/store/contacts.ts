// Contacts and contact requests, as the program stores them.
import { call } from "../api/commands";
import { refreshAfterChange } from "./failures";
import type { DbContact } from "./records";
import { domain } from "./slice";
import type { ContactsActions, ContactsState } from "./state";

export const contacts = domain<ContactsState, ContactsActions>("contacts", () => ({
  contacts: [],
  lanPeers: [],
  p2pPeers: [],
  contactRequests: [],
}), (set, get) => ({
  loadContacts: async () => {
    const contacts = await call("get_contacts");
    set({ contacts });
  },

  addContact: async (publicKey, nickname) => {
    await call("send_contact_request", { recipientPk: publicKey, nickname });
    await refreshAfterChange("get_contact_requests", get().loadContactRequests);
  },

  deleteContact: async (publicKey) => {
    await call("delete_contact", { publicKey });
    await refreshAfterChange("get_contacts", get().loadContacts);
  },

  updateContactStatus: (pk, status, statusText, avatar) =>
    set((s) => ({
      contacts: s.contacts.map((c) => {
        if (c.public_key !== pk) return c;
        const next: DbContact = { ...c, status };
        if (statusText !== undefined) next.status_text = statusText;
        if (avatar) next.avatar_data = avatar;
        return next;
      }),
    })),

  loadContactRequests: async () => {
    const contactRequests = await call("get_contact_requests");
    set({ contactRequests });
  },
}));
