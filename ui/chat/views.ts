// The chat area's views that open on demand (a profile, a request card, the user search, the
// file transfers), loaded when first opened so the first screen stays small.
import { lazyNamed } from "../common/lazyNamed";

export const ContactProfile = lazyNamed(() => import("./contacts/ContactProfile"), "ContactProfile");
export const IncomingRequestCard = lazyNamed(() => import("./contacts/IncomingRequestCard"), "IncomingRequestCard");
export const UserSearchDialog = lazyNamed(() => import("./contacts/UserSearchDialog"), "UserSearchDialog");
export const FileTransferWindow = lazyNamed(() => import("./composer/FileTransferWindow"), "FileTransferWindow");
