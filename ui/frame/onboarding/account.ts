// A server account on the way in: what a successful sign-in leads to, and the e-mail address
// kept for the next login.
import { call, type ServerUser } from "../../api/commands";
import { partLog } from "../../common/log";
import type { Identity, IdentityInfo } from "../../store/records";

const log = partLog("onboarding");

// Only the address is kept on the device, for the next login; never a password or token.
export function rememberEmail(email: string) {
  try {
    localStorage.setItem("tarnik_email", email);
  } catch {
    log.warn("the e-mail address could not be remembered");
  }
}

function identityOfUser(user: ServerUser): Identity {
  return {
    nickname: user.nickname ?? "",
    public_key: user.public_key ?? "",
    has_identity: true,
    email: user.email ?? undefined,
  };
}

// A login gives the server session only: the keys that read and send messages live on the
// device. With them the account's identity is the device's, and the main screen opens;
// without them (null) the user restores or makes them first, since nothing could be sent or
// read otherwise.
export async function identityAfterSignIn(user: ServerUser): Promise<Identity | null> {
  const email = typeof user.email === "string" ? user.email : "";
  rememberEmail(email);
  let local: IdentityInfo | null = null;
  try {
    local = await call("get_identity");
  } catch (e) {
    log.warn("get_identity", e);
  }
  if (local?.has_identity !== true) return null;
  return { ...identityOfUser(user), ...local, email: email || undefined };
}
