// The composer and its companions, as the chat view, the sidebar and the frame use them.
//
// Chat view:
//   <FileDropZone chat={activeChat} className="…">          the whole view: files dropped on it
//     …header, messages, reply bar…                          go to a direct chat's peer
//     <Composer ref={composerRef} chat={activeChat} text={text} onTextChange={setText}
//       replyTo={reply} onReplyClear={() => setReply(null)} members={groupMembers}
//       onEditLast={editNewestOwn} onOpenStore={onOpenStore} />
//   </FileDropZone>
// The view owns the text (drafts) and the reply target; the composer owns its pickers,
// mentions, the expiry choice, the poll draft, the recording and the typing notices (it
// sends them itself), and resets its own state when the chat changes. composerRef.current
// offers focus() and closePickers() (the pickers already close on outside clicks and on
// "tarnik:escape").
//
// Sidebar: <FileTransferWindow onClose={…} /> while the transfer window is open.
// Frame: installDropGuard() from "./dropGuard" once per window (main.tsx does).
export { Composer, type ComposerHandle, type ComposerProps, type ReplyTarget } from "./Composer";
export { FileDropZone, type FileDropZoneProps } from "./FileDropZone";
export { FileTransferWindow, type FileTransferWindowProps } from "./FileTransferWindow";
export { EMOJI_SET, QUICK_REACTIONS } from "./rules";
