// The outgoing call of this window. The chat view places it, the window's frame shows it:
// it lives beside the incoming call, so that closing the chat (Ctrl+W on its tab, leaving
// for the settings) does not hang it up.
import { useSyncExternalStore } from "react";
import { callBusy } from "./busy";
import type { CallType } from "./callModel";

export interface OutgoingCall {
  toPk: string;
  toName: string;
  callType: CallType;
}

let current: OutgoingCall | null = null;
const watchers = new Set<() => void>();

function changed(): void {
  for (const fn of [...watchers]) fn();
}

// Starts a call unless one already rings or runs in this window; says whether it started.
export function placeCall(call: OutgoingCall): boolean {
  if (current !== null || callBusy()) return false;
  current = call;
  changed();
  return true;
}

// The call's window has closed: the frame drops it.
export function endOutgoingCall(call: OutgoingCall): void {
  if (current !== call) return;
  current = null;
  changed();
}

export function outgoingCall(): OutgoingCall | null {
  return current;
}

function subscribe(fn: () => void): () => void {
  watchers.add(fn);
  return () => {
    watchers.delete(fn);
  };
}

export function useOutgoingCall(): OutgoingCall | null {
  return useSyncExternalStore(subscribe, outgoingCall);
}
