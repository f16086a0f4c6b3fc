// What the device already holds gets in the way: a server account signed in without the
// device's keys for it, or a stored identity whose keys could not be read at start. The
// latter must not be replaced by one made here unawares (the program refuses that): the
// user is told why and what to do, and may sign out after a confirmation.
import { useEffect, useState } from "react";
import { call } from "../../../api/commands";
import { errorText } from "../../../api/core";
import { partLog } from "../../../common/log";
import type { Flow } from "../flow";
import { ErrorBox } from "../parts";

const log = partLog("onboarding");

// Asks once, at the screen's start, whether a stored identity failed to load; if so, its
// reason is shown on the load-error step.
export function useStoredIdentityCheck(flow: Flow, setLoadError: (why: string) => void) {
  const { go, alive } = flow;
  useEffect(() => {
    call("get_identity").then(
      (info) => {
        const why = typeof info?.load_error === "string" ? info.load_error : "";
        if (!alive() || info?.has_identity === true || why === "") return;
        setLoadError(why);
        go("load-error");
      },
      (e: unknown) => log.warn("get_identity", e),
    );
    // Once, at the start: later steps decide for themselves.
  }, []);
}

export function NoKeysStep({ flow }: { flow: Flow }) {
  return (
    <>
      <h2 className="onb-heading">Ключи не найдены</h2>
      <p className="onb-text">
        Вход выполнен, но ключей шифрования на этом устройстве нет: без них нельзя ни отправлять,
        ни читать сообщения. Восстановите ключи из резервной копии или создайте новые.
      </p>
      <button type="button" className="btn-primary onb-wide" onClick={() => flow.go("import")}>
        Восстановить из ключей
      </button>
      <button type="button" className="btn-secondary onb-wide" onClick={() => flow.go("name")}>
        Создать новые ключи
      </button>
      <p className="onb-note">Сообщения, зашифрованные для прежних ключей, новые ключи не прочтут.</p>
    </>
  );
}

export function LoadErrorStep({ flow, loadError, onSignedOut }: { flow: Flow; loadError: string; onSignedOut: () => void }) {
  const [confirming, setConfirming] = useState(false);
  const { busy } = flow;

  const signOut = () => {
    flow.run(async () => {
      try {
        await call("sign_out");
      } catch (e) {
        flow.setError(errorText(e));
        return;
      }
      onSignedOut();
      flow.go("name");
    });
  };

  return (
    <>
      <h2 className="onb-heading">Не удалось загрузить ключи</h2>
      <p className="onb-text">На этом устройстве сохранена учётная запись, но её ключи не удалось прочитать:</p>
      <div className="onb-keybox onb-load-error" data-testid="identity-load-error">
        <span className="onb-key">{loadError}</span>
      </div>
      <p className="onb-text">
        Сделайте хранилище ключей доступным и запустите программу снова — или выйдите из учётной
        записи, чтобы начать заново.
      </p>
      <ErrorBox flow={flow} />
      {confirming ? (
        <div className="onb-warning" role="group" aria-label="Выход из аккаунта">
          Выйти? Сохранённые ключи будут заменены, как только вы создадите или восстановите другие.
          <div className="onb-links">
            <button type="button" className="btn-secondary" disabled={busy} onClick={() => setConfirming(false)}>
              Отмена
            </button>
            <button type="button" className="btn-primary" disabled={busy} onClick={signOut}>
              Выйти
            </button>
          </div>
        </div>
      ) : (
        <button type="button" className="btn-secondary onb-wide" onClick={() => setConfirming(true)}>
          🚪 Выйти из аккаунта
        </button>
      )}
    </>
  );
}
