// The page's one door to the program. Both window shells (the desktop window and the
// headless browser bridge) inject the same transport as `window.__TARNIK__`; the test
// harness injects a fake one. Nothing else in the page touches the transport.

export type Unlisten = () => void;

interface TransportEvent {
  event: string;
  payload: unknown;
}

export interface Transport {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: TransportEvent) => void): Unlisten;
}

declare global {
  interface Window {
    __TARNIK__?: Transport;
  }
}

export const NO_SHELL = "The page is not running inside the program";

function transport(): Transport {
  const t = window.__TARNIK__;
  if (!t) throw new Error(NO_SHELL);
  return t;
}

// A failure is always a plain text: the program's error text as it stands.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    return String(e);
  } catch {
    return "unknown error";
  }
}

// Runs one command; rejects with the plain error text.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (transport().invoke(cmd, args) as Promise<T>).catch((e: unknown) => Promise.reject(errorText(e)));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

// Subscribes to one native event; returns the function that ends the subscription.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  try {
    return transport().listen(event, (e) => handler(e.payload as T));
  } catch {
    return () => undefined;
  }
}

// The shell's and its plug-ins' own operations travel as "shell:<plug-in>.<operation>" and
// are checked against the shell's command policy.
const op = <T>(name: string, args: Record<string, unknown> = {}) => invoke<T>(`shell:${name}`, args);

export const appWindow = {
  minimize: () => op<null>("window.minimize"),
  toggleMaximize: () => op<null>("window.toggle_maximize"),
  close: () => op<null>("window.close"),
  startDragging: () => op<null>("window.start_dragging"),
  isMaximized: () => op<boolean>("window.is_maximized"),
};

export const app = {
  version: () => op<string>("app.version"),
  name: () => op<string>("app.name"),
};

export interface UpdateInfo {
  version: string;
  currentVersion?: string;
  notes?: string | null;
  body?: string | null;
  date?: string | null;
}

export type DownloadEvent =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

export const updater = {
  // null when no newer signed release is offered
  check: () => op<UpdateInfo | null>("updater.check"),
  async downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    const off = onEvent ? listen<DownloadEvent>("updater://download", onEvent) : undefined;
    try {
      await op<null>("updater.download_and_install");
    } finally {
      off?.();
    }
  },
};

export const processApi = {
  relaunch: () => op<null>("process.restart"),
  exit: (code = 0) => op<null>("process.exit", { code }),
};

// Desktop notifications through the shell's notification plug-in. The page never asks for
// permission; the shell decides.
export const notification = {
  send: (title: string, body = "") => op<null>("notification.notify", { title, body }),
};

// Opens a link with the system's handler. Callers pass addresses that the link rule
// (common/safety.ts, safeExternalUrl) has admitted.
export const shellOpen = {
  open: (target: string) => op<null>("shell.open", { path: target }),
};
