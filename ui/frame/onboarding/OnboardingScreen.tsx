// The way in: a new identity from a nickname (then its keys for backup), a restore from the
// private key text, or a server account by e-mail login (with its one-time-code step) or
// registration. This screen composes the steps (steps/) over the course they share
// (flow.ts) and keeps what outlives one step: the texts that are no secret, and the public key
// the keys step shows.
//
// Secrets on this screen (the private key text, its QR picture, passwords, one-time codes,
// the login's temporary token) live only in the state of the step that holds them: they are
// never logged, never written to storage or an address, and are dropped whenever that step is
// left (the step is drawn keyed by its name) and when the screen goes.
import "../../styles/onboarding.css";
import { useState } from "react";
import { BearLogo } from "../../common/BearLogo";
import { cleanNickname, NICKNAME_MAX } from "../../common/invitation";
import { useUiStore } from "../../store";
import type { ServerUser } from "../../api/commands";
import { identityAfterSignIn } from "./account";
import { useOnboardingFlow } from "./flow";
import { KeysStep, NameStep } from "./steps/NewIdentity";
import { RestoreStep } from "./steps/RestoreStep";
import { EmailLoginStep, RegisterStep, TotpStep } from "./steps/ServerAccount";
import { LoadErrorStep, NoKeysStep, useStoredIdentityCheck } from "./steps/StoredIdentity";

export function OnboardingScreen() {
  const setIdentity = useUiStore((s) => s.setIdentity);
  const flow = useOnboardingFlow();
  const [nickname, setNickname] = useState("");
  const [publicKey, setPublicKey] = useState("");
  const [login, setLogin] = useState("");
  const [email, setEmail] = useState("");
  const [username, setUsername] = useState("");
  const [loadError, setLoadError] = useState("");

  useStoredIdentityCheck(flow, setLoadError);

  // With the device's keys the main screen opens; without them the user restores or makes
  // them first, starting from the account's nickname.
  const signedIn = async (user: ServerUser) => {
    const identity = await identityAfterSignIn(user);
    if (!flow.alive()) return;
    if (identity) {
      setIdentity(identity);
      flow.finish();
      return;
    }
    setNickname(cleanNickname(user.nickname ?? "").slice(0, NICKNAME_MAX));
    flow.go("no-keys");
  };

  let body;
  switch (flow.step) {
    case "name":
      body = <NameStep flow={flow} nickname={nickname} setNickname={setNickname} onCreated={setPublicKey} />;
      break;
    case "keys":
      body = <KeysStep flow={flow} publicKey={publicKey} />;
      break;
    case "import":
      body = <RestoreStep flow={flow} />;
      break;
    case "email-login":
      body = <EmailLoginStep flow={flow} login={login} setLogin={setLogin} onSignedIn={signedIn} />;
      break;
    case "totp":
      body = <TotpStep flow={flow} onSignedIn={signedIn} />;
      break;
    case "email-register":
      body = (
        <RegisterStep flow={flow} email={email} setEmail={setEmail} username={username} setUsername={setUsername}
          onCreated={setPublicKey} />
      );
      break;
    case "no-keys":
      body = <NoKeysStep flow={flow} />;
      break;
    case "load-error":
      body = <LoadErrorStep flow={flow} loadError={loadError} onSignedOut={() => setLoadError("")} />;
      break;
  }

  return (
    <div className="onb-screen" data-screen="onboarding">
      <div className="onb-card" data-testid="onboarding-card" data-step={flow.step}>
        <div className="onb-brand">
          <BearLogo size={80} />
          <div className="onb-name">ТАРНИК</div>
          <div className="onb-tagline">ЗАЩИЩЕННЫЙ МЕССЕНДЖЕР // АНОНИМНОСТЬ И БЕЗОПАСНОСТЬ</div>
        </div>
        {/* Keyed by step: each step's fields are new elements (and take the focus). */}
        <div className="onb-step" key={flow.step}>
          {body}
        </div>
      </div>
    </div>
  );
}
