// The interface's side of the window shell's page interface. Both shells (the desktop
// window and the headless browser bridge) inject the same transport as `window.__TARNIK__`;
// everything the screens need goes through these functions.

export type Unlisten = () => void;

interface Transport {
  invoke(cmd: string, args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Unlisten;
}

declare global {
  interface Window {
    __TARNIK__?: Transport;
  }
}

const NO_SHELL = "The page is not running inside the program";

function transport(): Transport {
  const t = window.__TARNIK__;
  if (!t) throw new Error(NO_SHELL);
  return t;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return transport().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(String((e as Error).message ?? e));
  }
}

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return transport().listen(event, (e) => handler(e.payload as T));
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
  currentVersion: string;
  notes: string;
  date: string;
}

export type DownloadEvent =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

export const updater = {
  // null when no newer signed release is offered
  check: () => op<UpdateInfo | null>("updater.check"),
  async downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    const off = onEvent ? await listen<DownloadEvent>("updater://download", onEvent) : undefined;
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
