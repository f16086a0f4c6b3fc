// The settings page: the profile and the settings record (stored together by "Сохранить"),
// this device's display preferences, the key backup, the server account's second factor
// and sessions, the version and the sign-out.
//
// Everything secret the screen touches (the private key, the second factor's enrolment and
// codes, the session tokens) lives in the state of the block that shows it and goes with
// that block; none of it reaches the store, local storage, an address or the log.
import "../../styles/settings.css";
import { Suspense, useEffect, useState } from "react";
import { useUiStore } from "../../store";
import { lazyNamed } from "../../common/lazyNamed";
import { AboutBlock, SignOutBlock } from "./AccountBlocks";
import { readContrast, readZoom, setContrast, setZoom } from "./display";
import { InterfaceBlock } from "./InterfaceBlock";
import { KeyBackupBlock } from "./KeyBackupBlock";
import { ErrorText, SaveButton } from "./parts";
import { ProfileBlock } from "./ProfileBlock";
import { shortIdError as shortIdRule } from "./rules";
import { SessionsBlock } from "./SessionsBlock";
import { StatusBlock } from "./StatusBlock";
import { MessagesBlock, PrivacyBlock, ShortIdBlock } from "./TextBlocks";
import { TwoFactorBlock } from "./TwoFactorBlock";
import { useSettingsForm } from "./useSettingsForm";

const MyContactCard = lazyNamed(() => import("../search/MyContactCard"), "MyContactCard");

export function SettingsScreen() {
  const setPage = useUiStore((s) => s.setPage);
  const identity = useUiStore((s) => s.identity);
  const myAvatar = useUiStore((s) => s.myAvatar);
  const { form, update, loadState, loadError, shortIdError, nicknameError, profileError, saving, saved, save } = useSettingsForm();
  const [zoom, setZoomState] = useState(readZoom);
  const [contrast, setContrastState] = useState(readContrast);
  const [advanced, setAdvanced] = useState(false);
  const [card, setCard] = useState(false);

  // The stored preferences are shown (and written back in their normal form) on opening.
  useEffect(() => {
    setZoom(readZoom());
    setContrast(readContrast());
  }, []);

  const chooseZoom = (z: number) => {
    setZoom(z);
    setZoomState(z);
  };
  const chooseContrast = (high: boolean) => {
    setContrast(high);
    setContrastState(high);
  };
  const onSave = () => {
    // A short ID that cannot be saved is shown where it is edited.
    if (shortIdRule(form.customId) !== "") setAdvanced(true);
    void save();
  };
  const publicKey = identity ? identity.public_key : null;
  // A record that could not be read is never written back: there is nothing to save then.
  const saveButton = loadState === "failed" ? null : (
    <>
      <SaveButton saving={saving} saved={saved} ready={loadState === "loaded"} onSave={onSave} />
      <ErrorText text={profileError} />
    </>
  );

  return (
    <div className="page page-settings settings-screen" data-screen="settings">
      <header className="settings-header">
        <button type="button" className="btn-icon settings-back" title="Назад" aria-label="Назад"
          onClick={() => setPage("main")}>
          ←
        </button>
        <h1 className="settings-title">Настройки</h1>
      </header>
      <div className="settings-body">
        <div className="settings-column">
          {loadState === "failed" ? (
            <p className="settings-error settings-load-error" role="alert" data-testid="settings-load-error">
              Не удалось загрузить настройки ({loadError}). Изменения здесь нельзя сохранить: откройте
              настройки ещё раз.
            </p>
          ) : null}
          <ProfileBlock form={form} update={update} publicKey={publicKey} nicknameError={nicknameError}
            onShowCard={() => setCard(true)} />
          {saveButton}

          <button type="button" className="settings-advanced-bar" aria-expanded={advanced}
            onClick={() => setAdvanced((v) => !v)}>
            <span>⚙ Расширенные настройки</span>
            <span aria-hidden="true">{advanced ? "▲" : "▼"}</span>
          </button>
          {advanced ? (
            <>
              <StatusBlock statusText={form.statusText} update={update} />
              <ShortIdBlock customId={form.customId} error={shortIdError} update={update} />
              <KeyBackupBlock />
              <InterfaceBlock form={form} update={update} zoom={zoom} onZoom={chooseZoom} contrast={contrast}
                onContrast={chooseContrast} />
              <MessagesBlock form={form} update={update} />
              <PrivacyBlock form={form} update={update} />
              {saveButton}
            </>
          ) : null}

          <TwoFactorBlock />
          <SessionsBlock />
          <AboutBlock />
          <SignOutBlock />
        </div>
      </div>
      {card && identity ? (
        <Suspense fallback={null}>
          <MyContactCard nickname={form.nickname || identity.nickname} publicKey={identity.public_key}
            avatar={myAvatar} customId={form.customId || null} onClose={() => setCard(false)} />
        </Suspense>
      ) : null}
    </div>
  );
}
