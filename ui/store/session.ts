// The session: the own identity, the page shown, the own status and avatar, toasts and the
// state of the server link.
import { call } from "../api/commands";
import { errorText } from "../api/core";
import { quietly } from "./failures";
import type { Identity, Toast } from "./records";
import { domain } from "./slice";
import type { SessionActions, SessionState } from "./state";

// Toast ids are unique over the window's life, whichever store raised them.
let nextToastId = 1;

function readLocal(key: string): string | undefined {
  try {
    return localStorage.getItem(key) ?? undefined;
  } catch {
    // A locked-down webview may refuse storage; that reads as nothing remembered.
    return undefined;
  }
}

export const session = domain<SessionState, SessionActions>("session", () => ({
  identity: null,
  page: "onboarding",
  sidebarSearch: "",
  myStatus: "online",
  myAvatar: null,
  toasts: [],
  serverConnected: false,
}), (set) => ({
  setIdentity: (identity) => set({ identity }),

  loadIdentity: async () => {
    const info = await call("get_identity");
    if (!info.has_identity) {
      set({ page: "onboarding" });
      return;
    }
    const identity: Identity = { ...info };
    const email = readLocal("tarnik_email");
    const username = readLocal("tarnik_username");
    const userId = readLocal("tarnik_user_id");
    if (email !== undefined) identity.email = email;
    if (username !== undefined) identity.username = username;
    if (userId !== undefined) identity.user_id = userId;
    set({ identity, page: "main" });
    try {
      const settings = await call("get_settings");
      if (settings.avatar_data) set({ myAvatar: settings.avatar_data });
    } catch (e) {
      console.warn("get_settings:", errorText(e));
    }
  },

  setPage: (page) => set({ page }),
  setSidebarSearch: (sidebarSearch) => set({ sidebarSearch }),
  setMyAvatar: (myAvatar) => set({ myAvatar }),

  // Without a text the stored status line stays as it is (the tray, the idle rule, a
  // state picked alone); an empty text clears it.
  setMyStatus: (status, text) => {
    set({ myStatus: status });
    quietly("set_status", call("set_status", text === undefined ? { status } : { status, text }));
    const statusText = (text ?? "").trim();
    if (statusText) {
      quietly(
        "server_update_profile",
        call("server_update_profile", { nickname: null, avatarUrl: null, statusText, customId: null }),
      );
    }
  },

  showMyStatus: (myStatus) => set({ myStatus }),

  addToast: (toast) => {
    const entry: Toast = { ...toast, id: nextToastId++ };
    set((s) => ({ toasts: [...s.toasts, entry] }));
  },

  removeToast: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),

  setServerConnected: (serverConnected) => set({ serverConnected }),
}));
