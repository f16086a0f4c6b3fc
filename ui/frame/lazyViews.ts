// Views the first screen does not need load on demand, so the script the window starts
// with stays small.
import { lazy, type ComponentType } from "react";

// A lazily loaded view from the named export of its module.
function lazyNamed<K extends string, P>(load: () => Promise<Record<K, ComponentType<P>>>, name: K) {
  return lazy(() => load().then((m) => ({ default: m[name] })));
}

export const SettingsScreen = lazyNamed(() => import("./settings/SettingsScreen"), "SettingsScreen");
export const CallWindow = lazyNamed(() => import("../chat/CallWindow"), "CallWindow");
export const ChatView = lazyNamed(() => import("../chat/ChatView"), "ChatView");
export const AddContactDialog = lazyNamed(() => import("../chat/AddContactDialog"), "AddContactDialog");
export const CreateGroupDialog = lazyNamed(() => import("../chat/CreateGroupDialog"), "CreateGroupDialog");
export const ContactProfile = lazyNamed(() => import("../chat/contacts/ContactProfile"), "ContactProfile");
export const IncomingRequestCard = lazyNamed(() => import("../chat/contacts/IncomingRequestCard"), "IncomingRequestCard");
export const UserSearchDialog = lazyNamed(() => import("../chat/contacts/UserSearchDialog"), "UserSearchDialog");
export const ChannelView = lazyNamed(() => import("../channels/ChannelView"), "ChannelView");
export const CreateChannelDialog = lazyNamed(() => import("../channels/CreateChannelDialog"), "CreateChannelDialog");
export const StoreScreen = lazyNamed(() => import("../channels/StoreScreen"), "StoreScreen");
export const SupportChat = lazyNamed(() => import("../channels/SupportChat"), "SupportChat");
export const OrgSidebar = lazyNamed(() => import("../org/OrgSidebar"), "OrgSidebar");
export const OrgChannelView = lazyNamed(() => import("../org/OrgChannelView"), "OrgChannelView");
export const OrgCalendar = lazyNamed(() => import("../org/OrgCalendar"), "OrgCalendar");
export const OrgPeoplePanel = lazyNamed(() => import("../org/OrgPeoplePanel"), "OrgPeoplePanel");
export const GlobalSearch = lazyNamed(() => import("./search/GlobalSearch"), "GlobalSearch");
export const ShortcutHelp = lazyNamed(() => import("./search/ShortcutHelp"), "ShortcutHelp");
export const MyContactCard = lazyNamed(() => import("./search/MyContactCard"), "MyContactCard");
