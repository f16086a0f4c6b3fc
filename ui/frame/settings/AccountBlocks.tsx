// "О приложении" and the sign-out with its confirmation.
import { useEffect, useState } from "react";
import { call } from "../../api/commands";
import { app, errorText } from "../../api/core";
import { Modal } from "../../common/Modal";
import { useUiStore } from "../../store";
import { Block } from "./parts";

export function AboutBlock() {
  const [version, setVersion] = useState("...");
  useEffect(() => {
    let alive = true;
    app.version().then(
      (v) => alive && setVersion(typeof v === "string" && v !== "" ? v : "?"),
      () => alive && setVersion("?"),
    );
    return () => {
      alive = false;
    };
  }, []);
  return (
    <Block title="О приложении" testId="settings-about">
      <p className="settings-text" data-testid="settings-version">
        <b>ТАРНИК</b> v{version}
      </p>
      <p className="settings-text settings-muted">ЗАЩИЩЕННЫЙ МЕССЕНДЖЕР // АНОНИМНОСТЬ И БЕЗОПАСНОСТЬ</p>
    </Block>
  );
}

export function SignOutBlock() {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);

  // The identity is forgotten only once the program has done so; a failed sign-out keeps
  // the user where they are.
  const signOut = async () => {
    setBusy(true);
    try {
      await call("sign_out");
    } catch (e) {
      console.warn("[settings] sign_out error:", errorText(e));
      setBusy(false);
      setAsking(false);
      return;
    }
    const s = useUiStore.getState();
    s.setPage("onboarding");
    s.setIdentity(null);
  };

  return (
    <div className="settings-signout">
      <button type="button" className="btn-secondary settings-danger" onClick={() => setAsking(true)}>
        🚪 Выйти из аккаунта
      </button>
      {asking ? (
        <Modal onClose={() => setAsking(false)} width={360} label="Выход из аккаунта" testId="settings-signout-confirm">
          <div className="settings-confirm">
            <p>Выйти из аккаунта? Ваши данные останутся на устройстве.</p>
            <div className="settings-buttons">
              <button type="button" className="btn-secondary" onClick={() => setAsking(false)}>
                Отмена
              </button>
              <button type="button" className="btn-primary" disabled={busy}
                onClick={() => void signOut()}>
                Выйти
              </button>
            </div>
          </div>
        </Modal>
      ) : null}
    </div>
  );
}
