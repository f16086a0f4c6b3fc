// The composer and its companions, as the chat view, the sidebar and the frame use them.
//
// Chat view:
//   const drop = useFileDrop(chat);                  files dropped on the view go to a
//   <section {...drop.zoneProps} …>                  direct chat's peer (the section needs
//     …header, messages, reply bar…                  position: relative for the overlay)
//     <Composer chat={chat} text={text} onTextChange={…} replyTo={reply}
//       onReplyDone={…} onSendStart={…} onEditLast={…} members={members}
//       onOpenStore={…} inputRef={textAreaRef} />
//     {drop.overlay}
//   </section>
// The view owns the text (drafts), the reply target and the typing notices; the composer
// owns its pickers (closed by outside clicks and "tarnik:escape"), mentions, the expiry
// choice, the poll draft and the recording, and starts clean when the chat changes.
//
// Sidebar: <FileTransferWindow onClose={…} /> while the transfer window is open.
// Frame: installDropGuard() from "./dropGuard" once per window (main.tsx does).
export { Composer, type ComposerProps, type ReplyTarget } from "./Composer";
export { useFileDrop, type FileDrop } from "./FileDropZone";
export { FileTransferWindow, type FileTransferWindowProps } from "./FileTransferWindow";
export { EMOJI_SET } from "./rules";
