// The channel's shared files: upload (at most 100 MB, refused before a byte is read), search,
// links out through the link rule, and delete for the uploader and the organisation's
// owners and admins. Every name and text here is another member's: it is drawn as text.
import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { errorText } from "../../api/core";
import { confirmText } from "../../common/safety";
import { messageLinkHref } from "../../common/markdown/links";
import { ExternalLink } from "../../common/markdown/render";
import { useUiStore } from "../../store";
import { failureText } from "../failure";
import {
  deleteQuestion, displayName, FALLBACK_TYPE, fileDate, MAX_UPLOAD_BYTES, mayDelete, searchFiles, sizeText,
  TOO_LARGE, typeIcon, UPLOAD_FAILED, type OrgFile,
} from "./fileModel";
import "../../styles/org-files.css";

export interface OrgFilesPanelProps {
  orgId: string;
  channelId: string;
  myPk: string;
  myRole: string;
  inline?: boolean;
}

// A failed command rejects with the program's plain text, which is not for the user: it
// gets the fixed text. A failure of the page's own (reading the file) has a message.
function uploadErrorText(e: unknown): string {
  return e instanceof Error && e.message !== "" ? e.message : UPLOAD_FAILED;
}

export function OrgFilesPanel({ orgId, channelId, myPk, myRole, inline }: OrgFilesPanelProps) {
  const files = useUiStore((s) => s.orgFiles) as OrgFile[];
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState("");
  const [search, setSearch] = useState("");
  const chooser = useRef<HTMLInputElement>(null);

  useEffect(() => {
    void useUiStore.getState().loadChannelFiles(orgId, channelId);
  }, [orgId, channelId]);

  const upload = async (e: ChangeEvent<HTMLInputElement>) => {
    const input = e.currentTarget;
    const file = input.files?.[0];
    if (!file) return;
    // Before any read: a file over the limit never enters memory.
    if (file.size > MAX_UPLOAD_BYTES) {
      setError(TOO_LARGE);
      input.value = "";
      return;
    }
    setError("");
    setUploading(true);
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const stored = await useUiStore.getState().uploadOrgFile(orgId, channelId, file.name, file.type || FALLBACK_TYPE, bytes);
      if (!stored) setError(UPLOAD_FAILED);
    } catch (err) {
      console.warn("[files] upload failed:", errorText(err));
      setError(uploadErrorText(err));
    } finally {
      setUploading(false);
      input.value = "";
    }
  };

  const remove = (file: OrgFile) => {
    if (!confirmText(deleteQuestion(displayName(file.original_name)))) return;
    setError("");
    // A refused delete removes nothing and says why on the panel's error line.
    useUiStore.getState().deleteOrgFile(orgId, channelId, file.id).catch((e: unknown) => {
      console.warn("[files] delete failed:", errorText(e));
      setError(failureText("Файл не удалён", e));
    });
  };

  const searching = search.trim() !== "";
  const shown = searchFiles(files, search, channelId);

  return (
    <section className={`org-files${inline ? " org-files-inline" : ""}`} data-testid="org-files" aria-label="Файлы">
      <div className="org-files-bar">
        <input ref={chooser} type="file" className="org-files-chooser" data-testid="org-files-chooser" hidden
          tabIndex={-1} aria-hidden="true" onChange={(e) => void upload(e)} />
        <button type="button" className={`org-files-upload${uploading ? " org-files-busy" : ""}`} disabled={uploading}
          onClick={() => chooser.current?.click()}>
          {uploading ? "Загрузка…" : "+ Загрузить файл"}
        </button>
        <input className="org-files-search" placeholder="Поиск по имени..." aria-label="Поиск по имени"
          value={search} onChange={(e) => setSearch(e.target.value)} />
      </div>
      {error !== "" ? <div className="org-files-error" role="alert">{error}</div> : null}
      <div className="org-files-list">
        {shown.length === 0 ? (
          <div className="org-files-empty">{searching ? "Ничего не найдено." : "Файлов ещё нет. Загрузите первый!"}</div>
        ) : shown.map((f) => {
          const name = displayName(f.original_name);
          return (
            <div key={f.id} className="org-file" data-testid="org-file" data-file-id={f.id}>
              <span className="org-file-icon" aria-hidden="true">{typeIcon(f.mime_type)}</span>
              <div className="org-file-main">
                <div className="org-file-name" title={name}>
                  {typeof f.url === "string" && messageLinkHref(f.url) ? <ExternalLink url={f.url}>{name}</ExternalLink> : name}
                </div>
                <div className="org-file-meta">
                  {sizeText(f.size_bytes)} · {String(f.uploader_name ?? "")} · {fileDate(f.created_at)}
                </div>
              </div>
              {mayDelete(f, myPk, myRole) ? (
                <button type="button" className="org-file-delete" title="Удалить файл" aria-label="Удалить файл"
                  onClick={() => remove(f)}>
                  🗑
                </button>
              ) : null}
            </div>
          );
        })}
      </div>
    </section>
  );
}
