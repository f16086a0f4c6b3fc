// Desktop notifications through the shell's notification plug-in; loaded on first use.
import { invoke } from "./core";

export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>("shell:notification.is_permission_granted");
}

export function sendNotification(options: { title: string; body?: string }): Promise<null> {
  return invoke<null>("shell:notification.notify", { title: options.title, body: options.body ?? "" });
}
