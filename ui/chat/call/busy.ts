// Whether a call is in progress in this window, for the frame: an invitation that comes
// while the user is on (or placing, or being offered) another call must not replace it.
// A window whose call has ended (it closes a moment later) no longer counts.
const live = new Set<object>();

export function setCallLive(token: object, isLive: boolean): void {
  if (isLive) live.add(token);
  else live.delete(token);
}

export function callBusy(): boolean {
  return live.size > 0;
}

// A React key per invitation, so that every call gets a window of its own.
const keys = new WeakMap<object, string>();
let next = 0;

export function callKey(call: object): string {
  let k = keys.get(call);
  if (k === undefined) keys.set(call, (k = `call-${++next}`));
  return k;
}
