// Opening links with the system's handler through the shell-open plug-in; loaded on first use.
import { invoke } from "./core";

export function open(target: string): Promise<null> {
  return invoke<null>("shell:shell.open", { path: target });
}
