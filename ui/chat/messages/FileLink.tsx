// A file from a peer: its name on a paper-clip button that saves the bytes as a download.
// The bytes leave as application/octet-stream through a blob: address, so whatever type the
// peer claimed (text/html, image/svg+xml) the page never renders them.
import { downloadBytes } from "../../common/safety";
import { displayFileName, payloadBytes, type FilePayload } from "./payload";

export function saveFilePayload(p: FilePayload, fallbackName = "file"): void {
  const bytes = payloadBytes(p);
  if (!bytes) {
    console.warn("[files] the file's data is not valid Base64");
    return;
  }
  downloadBytes(displayFileName(p.fileName, fallbackName), bytes);
}

export function FileLink({ payload }: { payload: FilePayload }) {
  const name = displayFileName(payload.fileName);
  const hasData = payload.data !== "";
  return (
    <button type="button" className="file-link" disabled={!hasData} title={name} data-testid="file-link"
      onClick={() => saveFilePayload(payload)}>
      <svg className="file-link-icon" width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
        <path d="M21.4 11.1 12.2 20.3a6 6 0 0 1-8.5-8.5l9.2-9.2a4 4 0 0 1 5.7 5.7l-9.2 9.2a2 2 0 0 1-2.8-2.8l8.5-8.5"
          fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
      <bdi className="file-link-name">{name}</bdi>
    </button>
  );
}
