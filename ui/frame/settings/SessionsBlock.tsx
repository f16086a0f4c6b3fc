// "Активные сессии": the account's sign-ins on the server, each of which may be ended.
//
// A session's token is what ends it, so it is kept whole in this block's state, but the
// page shows only its first 8 characters and never logs it.
import { useEffect, useRef, useState } from "react";
import { call, type ArgList, type ArgsOf } from "../../api/commands";
import { errorText } from "../../api/core";
import { Block, ErrorText } from "./parts";
import { abbreviateToken, refusalText, sessionsOf, type Session } from "./rules";

type SessionEnd = "server_revoke_session" | "server_revoke_all_sessions";

export function SessionsBlock() {
  const [sessions, setSessions] = useState<Session[] | null>(null);
  const [ending, setEnding] = useState<ReadonlySet<string | null>>(new Set());
  const [error, setError] = useState("");
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = async () => {
    try {
      const reply = await call("server_list_sessions");
      if (!alive.current) return;
      const refused = refusalText(reply);
      setError(refused ?? "");
      if (refused === null) setSessions(sessionsOf(reply));
    } catch (e) {
      console.warn("[settings] server_list_sessions error:", errorText(e));
    }
  };

  // A revoke the server carried out may still fail here (a reply without a body is not
  // JSON), so after a failure the list is asked again rather than left as it was.
  // busyKey: the token being ended, or null for all the others at once.
  const end = async <N extends SessionEnd>(cmd: N, args: ArgsOf<N>, busyKey: string | null,
    keep: (s: Session) => boolean) => {
    setEnding((b) => new Set(b).add(busyKey));
    try {
      const reply = await call(cmd, ...([args] as ArgList<N>));
      if (!alive.current) return;
      const refused = refusalText(reply);
      setError(refused ?? "");
      if (refused === null) setSessions((list) => (list ? list.filter(keep) : list));
    } catch {
      // Not the error text: a failed request's text names its address, and the address of
      // a single revoke holds the session's token.
      console.warn(`[settings] ${cmd} failed`);
      if (alive.current) await load();
    } finally {
      if (alive.current) {
        setEnding((b) => {
          const next = new Set(b);
          next.delete(busyKey);
          return next;
        });
      }
    }
  };

  return (
    <Block title="Активные сессии" testId="settings-sessions">
      <p className="settings-text">Устройства, на которых выполнен вход в ваш аккаунт.</p>
      <button type="button" className="btn-secondary" onClick={() => void load()}>
        Показать сессии
      </button>
      <ErrorText text={error} testId="settings-sessions-error" />
      {sessions !== null ? (
        sessions.length === 0 ? (
          <p className="settings-text settings-muted">Нет активных сессий</p>
        ) : (
          <>
            <ul className="settings-sessions" aria-label="Сессии">
              {sessions.map((s) => (
                <li key={s.token} className={s.current ? "settings-session current" : "settings-session"}
                  data-testid="settings-session">
                  <code className="settings-session-token">{abbreviateToken(s.token)}</code>
                  {s.current ? (
                    <span className="settings-session-mark">текущая</span>
                  ) : (
                    <button type="button" className="btn-secondary settings-small" disabled={ending.has(s.token)}
                      onClick={() => void end("server_revoke_session", { sessionToken: s.token }, s.token,
                        (row) => row.token !== s.token)}>
                      Завершить
                    </button>
                  )}
                </li>
              ))}
            </ul>
            <button type="button" className="btn-secondary settings-wide" disabled={ending.has(null)}
              onClick={() => void end("server_revoke_all_sessions", {}, null, (row) => row.current)}>
              Завершить все остальные сессии
            </button>
          </>
        )
      ) : null}
    </Block>
  );
}
