// Views the first screen does not need load on demand, so the script the window starts
// with stays small.
import { createElement, useEffect, useState, type ComponentType } from "react";
import { lazyNamed } from "../common/lazyNamed";

// A view loaded on demand that can also be fetched ahead. It does without suspense: once its
// module is in it renders at once, and before that it draws nothing until the module
// arrives. (A lazy view suspends at its first showing even when its script is already
// there, and React holds back revealing suspended content for about 300 ms.)
function prefetchable<K extends string, P extends object>(load: () => Promise<Record<K, ComponentType<P>>>, name: K) {
  let loaded: ComponentType<P> | null = null;
  const fetchOnce = () =>
    load().then((m) => {
      loaded = m[name];
      return m[name];
    });
  function View(props: P) {
    const [type, setType] = useState<ComponentType<P> | null>(() => loaded);
    useEffect(() => {
      if (type) return;
      let live = true;
      fetchOnce().then(
        (t) => live && setType(() => t),
        (e: unknown) => console.warn(`[views] ${name} could not be loaded:`, e),
      );
      return () => {
        live = false;
      };
    }, [type]);
    return type ? createElement(type, props) : null;
  }
  // Fetches the module when the window is idle; returns the cancel function.
  function prefetch(): () => void {
    const fetchIt = () => void fetchOnce().catch(() => undefined);
    if (typeof window.requestIdleCallback === "function") {
      const id = window.requestIdleCallback(fetchIt, { timeout: 5000 });
      return () => window.cancelIdleCallback(id);
    }
    const id = window.setTimeout(fetchIt, 1000);
    return () => window.clearTimeout(id);
  }
  return { View, prefetch };
}

// The settings page is one click from the main page: its script is fetched while the main
// page is idle, so opening it waits for nothing.
const settings = prefetchable(() => import("./settings/SettingsScreen"), "SettingsScreen");
export const SettingsScreen = settings.View;
export const prefetchSettings = settings.prefetch;
export const CallWindow = lazyNamed(() => import("../chat/CallWindow"), "CallWindow");
export const ChatView = lazyNamed(() => import("../chat/ChatView"), "ChatView");
export const AddContactDialog = lazyNamed(() => import("../chat/contacts/AddContactDialog"), "AddContactDialog");
export const CreateGroupDialog = lazyNamed(() => import("../chat/contacts/CreateGroupDialog"), "CreateGroupDialog");
export const ChannelView = lazyNamed(() => import("../channels/ChannelView"), "ChannelView");
export const CreateChannelDialog = lazyNamed(() => import("../channels/CreateChannelDialog"), "CreateChannelDialog");
export const StoreScreen = lazyNamed(() => import("../channels/StoreScreen"), "StoreScreen");
export const ChannelList = lazyNamed(() => import("../channels/channel/ChannelList"), "ChannelList");
export const SupportChat = lazyNamed(() => import("../channels/SupportChat"), "SupportChat");
export const OrgSidebar = lazyNamed(() => import("../org/OrgSidebar"), "OrgSidebar");
export const OrgChannelView = lazyNamed(() => import("../org/OrgChannelView"), "OrgChannelView");
export const OrgCalendar = lazyNamed(() => import("../org/OrgCalendar"), "OrgCalendar");
export const OrgPeoplePanel = lazyNamed(() => import("../org/OrgPeoplePanel"), "OrgPeoplePanel");
export const GlobalSearch = lazyNamed(() => import("./search/GlobalSearch"), "GlobalSearch");
export const ShortcutHelp = lazyNamed(() => import("./search/ShortcutHelp"), "ShortcutHelp");
