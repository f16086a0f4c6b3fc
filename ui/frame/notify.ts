// Desktop notifications from the frame. A failure never stops the handling of the event that
// asked for one.
import { notification } from "../api/core";

export function notifyAlways(title: string, body: string): void {
  try {
    void notification.send(title, body).catch(() => undefined);
  } catch {
    /* no notifier: nothing to show */
  }
}

// Events raise a desktop notification only while the window is not on screen: the toast
// and the sound already tell a user who is looking at it.
export function notifyIfHidden(title: string, body: string): void {
  if (document.hidden) notifyAlways(title, body);
}
