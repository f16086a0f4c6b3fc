// The bottom line: the server link, the program version, and whether a request waits.
import { useUiStore } from "../../store";

export function StatusBar({ version }: { version: string }) {
  const connected = useUiStore((s) => s.serverConnected);
  const hasRequest = useUiStore((s) => s.contactRequests.length > 0);
  return (
    <footer className="sb-statusbar" data-testid="sidebar-statusbar">
      <span className={connected ? "sb-link on" : "sb-link off"}
        title={connected ? "Сервер подключён" : "Нет подключения к серверу"}>
        <span className="sb-dot" />
        {connected ? "Подключён" : "Нет связи"}
      </span>
      <span className="sb-version">{`ТАРНИК v${version}`}</span>
      {hasRequest ? (
        <>
          <span className="sb-sep" aria-hidden="true">·</span>
          <span className="sb-pending">1 запрос</span>
        </>
      ) : null}
    </footer>
  );
}
