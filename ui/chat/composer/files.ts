// Sending files to the peer of a direct chat: from the picker, from a drop, and the voice
// recordings. Files travel as Base64 inside the encrypted envelope, so they are capped.
import { call } from "../../api/commands";
import { errorText } from "../../api/core";
import { alertText } from "../../common/safety";
import { useUiStore } from "../../store";
import type { DbChat } from "../../store/records";
import { displayFileName, type FilePayload } from "../messages/payload";
import { base64OfDataUrl, DEFAULT_MIME, FILE_TOO_LARGE, MAX_FILE_BYTES } from "./rules";

export function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : "");
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(blob);
  });
}

// After a send the open chat shows the new row; a contact's stand-in becomes the chat the
// send created.
function showSent(recipientPk: string): void {
  useUiStore.getState().showSent(recipientPk).catch((e: unknown) => console.warn("[composer] reload:", errorText(e)));
}

export async function sendBlob(recipientPk: string, fileName: string, mimeType: string, blob: Blob): Promise<void> {
  const dataBase64 = base64OfDataUrl(await readAsDataUrl(blob));
  await call("send_file", { recipientPk, fileName, mimeType: mimeType || DEFAULT_MIME, dataBase64 });
  showSent(recipientPk);
}

// A received file, picture or voice message sent on to another contact as the file it is.
export async function forwardFile(recipientPk: string, payload: FilePayload): Promise<void> {
  await call("send_file", {
    recipientPk,
    fileName: displayFileName(payload.fileName, "file"),
    mimeType: payload.mimeType || DEFAULT_MIME,
    dataBase64: payload.data,
  });
  showSent(recipientPk);
}

// One file to the chat's peer. Only direct chats take files; a file over the cap is refused
// with an alert; any other failure is only logged.
export async function sendFileToPeer(chat: DbChat | null, file: File): Promise<void> {
  if (!chat || chat.chat_type !== "direct" || !chat.peer_key) return;
  if (file.size > MAX_FILE_BYTES) {
    alertText(FILE_TOO_LARGE);
    return;
  }
  try {
    await sendBlob(chat.peer_key, file.name, file.type || DEFAULT_MIME, file);
  } catch (e) {
    console.warn("[composer] send_file:", errorText(e));
  }
}

// Several files, each after the previous one has gone, so they arrive in the order given.
export async function sendFilesInOrder(chat: DbChat | null, files: readonly File[]): Promise<void> {
  for (const f of files) await sendFileToPeer(chat, f);
}
