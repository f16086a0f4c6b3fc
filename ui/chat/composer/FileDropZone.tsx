// The chat view's drop target: files dragged over it show the overlay, files dropped on it
// go to the chat's peer one after another. Only `dataTransfer.files` is read: a dropped
// link or text is never followed, fetched or inserted (the window's drop guard has already
// cancelled its default).
import { useRef, useState, type DragEvent, type ReactNode } from "react";
import type { DbChat } from "../../store/records";
import { DROP_ZONE_ATTR } from "./dropGuard";
import { sendFilesInOrder } from "./files";
import "../../styles/composer.css";

function carriesFiles(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes("Files");
}

export interface FileDrop {
  // Spread on the element that takes drops; it needs `position: relative` for the overlay.
  zoneProps: {
    [DROP_ZONE_ATTR]: "";
    onDragEnter: (e: DragEvent) => void;
    onDragLeave: (e: DragEvent) => void;
    onDragOver: (e: DragEvent) => void;
    onDrop: (e: DragEvent) => void;
  };
  // Render inside that element (null while nothing is dragged over it).
  overlay: ReactNode;
}

// For the view that takes the drops: `chat` is the chat the dropped files go to
// (direct chats only; elsewhere a drop does nothing).
export function useFileDrop(chat: DbChat | null): FileDrop {
  const depth = useRef(0);
  const [over, setOver] = useState(false);
  const chatRef = useRef(chat);
  chatRef.current = chat;

  return {
    zoneProps: {
      [DROP_ZONE_ATTR]: "",
      onDragEnter: (e) => {
        if (!carriesFiles(e)) return;
        e.preventDefault();
        depth.current += 1;
        setOver(true);
      },
      onDragLeave: (e) => {
        if (!carriesFiles(e)) return;
        depth.current = Math.max(0, depth.current - 1);
        if (depth.current === 0) setOver(false);
      },
      onDragOver: (e) => {
        e.preventDefault();
        e.dataTransfer.dropEffect = carriesFiles(e) ? "copy" : "none";
      },
      onDrop: (e) => {
        e.preventDefault();
        depth.current = 0;
        setOver(false);
        const files = Array.from(e.dataTransfer?.files ?? []);
        if (files.length > 0) void sendFilesInOrder(chatRef.current, files);
      },
    },
    overlay: over ? (
      <div className="file-drop-overlay" data-testid="file-drop-overlay">
        <div className="file-drop-icon" aria-hidden="true">📎</div>
        <div className="file-drop-text">Перетащите файл для отправки</div>
      </div>
    ) : null,
  };
}
