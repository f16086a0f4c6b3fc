// A stand-in for the page interface in the store's tests: it records every command and
// answers as the test says. A test file takes it in place of the real module with
//   vi.mock("../api/core", async (real) => ({ ...(await real()), ...(await import("./workspace.testkit")) }));
// and builds its store with testStore.ts.

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

interface Held {
  release(value?: unknown): void;
  fail(text: string): void;
}

const answers = new Map<string, Answer>();
const held = new Map<string, Promise<unknown>[]>();
export const calls: Call[] = [];
export const notices: { title: string; body: string }[] = [];

export function resetFake(): void {
  answers.clear();
  held.clear();
  calls.length = 0;
  notices.length = 0;
}

// `cmd` answers `value`, or what `value(args)` gives; commands without an answer give null.
export function answer(cmd: string, value: unknown): void {
  answers.set(cmd, typeof value === "function" ? (value as Answer) : () => value);
}

export function fail(cmd: string, text: string): void {
  answers.set(cmd, () => {
    throw text;
  });
}

// The next call of `cmd` waits until the test releases it (or fails it).
export function hold(cmd: string): Held {
  let gate: Held = { release: () => undefined, fail: () => undefined };
  const pending = new Promise<unknown>((resolve, reject) => {
    gate = { release: (value = null) => resolve(value), fail: (text) => reject(text) };
  });
  held.set(cmd, [...(held.get(cmd) ?? []), pending]);
  return gate;
}

export const callsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

// ---- the module shape of ../api/core that the store uses ----

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  calls.push({ cmd, args });
  const waiting = held.get(cmd);
  if (waiting && waiting.length > 0) return waiting.shift() as Promise<T>;
  const a = answers.get(cmd);
  if (!a) return Promise.resolve(null as T);
  try {
    return Promise.resolve(a(args) as T);
  } catch (e) {
    return Promise.reject(typeof e === "string" ? e : String(e));
  }
}

export const notification = {
  send(title: string, body = ""): Promise<null> {
    notices.push({ title, body });
    return Promise.resolve(null);
  },
};
