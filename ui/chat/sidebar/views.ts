// The views the contact list opens, loaded when first opened so the first screen stays small.
import { lazyNamed } from "../../frame/lazyViews";

export { ContactProfile, IncomingRequestCard, UserSearchDialog } from "../../frame/lazyViews";

export const FileTransferWindow = lazyNamed(() => import("../composer/FileTransferWindow"), "FileTransferWindow");
export const ChannelList = lazyNamed(() => import("../../channels/channel/ChannelList"), "ChannelList");
