// Views the first screen does not need load on demand, so the script the window starts
// with stays small.
import { lazy } from "react";

export const SettingsScreen = lazy(() => import("./settings/SettingsScreen").then((m) => ({ default: m.SettingsScreen })));
export const CallWindow = lazy(() => import("../chat/CallWindow").then((m) => ({ default: m.CallWindow })));
export const ChatView = lazy(() => import("../chat/ChatView").then((m) => ({ default: m.ChatView })));
export const AddContactDialog = lazy(() => import("../chat/AddContactDialog").then((m) => ({ default: m.AddContactDialog })));
export const CreateGroupDialog = lazy(() => import("../chat/CreateGroupDialog").then((m) => ({ default: m.CreateGroupDialog })));
export const ChannelView = lazy(() => import("../channels/ChannelView").then((m) => ({ default: m.ChannelView })));
export const CreateChannelDialog = lazy(() =>
  import("../channels/CreateChannelDialog").then((m) => ({ default: m.CreateChannelDialog })));
export const StoreScreen = lazy(() => import("../channels/StoreScreen").then((m) => ({ default: m.StoreScreen })));
export const SupportChat = lazy(() => import("../channels/SupportChat").then((m) => ({ default: m.SupportChat })));
export const OrgSidebar = lazy(() => import("../org/OrgSidebar").then((m) => ({ default: m.OrgSidebar })));
export const OrgChannelView = lazy(() => import("../org/OrgChannelView").then((m) => ({ default: m.OrgChannelView })));
export const OrgCalendar = lazy(() => import("../org/OrgCalendar").then((m) => ({ default: m.OrgCalendar })));
export const OrgPeoplePanel = lazy(() => import("../org/OrgPeoplePanel").then((m) => ({ default: m.OrgPeoplePanel })));
