// The views the contact list opens, loaded when first opened so the first screen stays small.
import { lazy, type ComponentType } from "react";

export { ContactProfile, IncomingRequestCard, UserSearchDialog } from "../../frame/lazyViews";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
function lazyNamed<M extends Record<K, ComponentType<any>>, K extends keyof M & string>(load: () => Promise<M>, name: K) {
  return lazy(() => load().then((m) => ({ default: m[name] })));
}

export const FileTransferWindow = lazyNamed(() => import("../composer/FileTransferWindow"), "FileTransferWindow");
export const ChannelList = lazyNamed(() => import("./standIns"), "ChannelList");
