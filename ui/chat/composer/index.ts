// The composer and its companions, as the chat view, the sidebar and the frame use them.
export { Composer, type ComposerHandle, type ComposerProps, type ReplyTarget } from "./Composer";
export { FileDropZone, type FileDropZoneProps } from "./FileDropZone";
export { FileTransferWindow, type FileTransferWindowProps } from "./FileTransferWindow";
export { EMOJI_SET, QUICK_REACTIONS } from "./rules";
