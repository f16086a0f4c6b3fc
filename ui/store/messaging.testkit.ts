// The program, faked for the store's messaging and session tests: answers per command, a
// call log, and held answers. A test file takes its `invoke` in place of the real one with
//   vi.mock("../api/core", async (real) => ({ ...(await real()), invoke: (await import("./messaging.testkit")).invoke }));
import type { DbContact } from "./records";

type Args = Record<string, unknown>;
type Answer = (args: Args) => unknown;

const answers = new Map<string, Answer>();
export const calls: { cmd: string; args: Args }[] = [];

export function invoke(cmd: string, args: Args = {}): Promise<unknown> {
  calls.push({ cmd, args });
  const answer = answers.get(cmd);
  if (!answer) return Promise.reject(`no answer for ${cmd}`);
  try {
    return Promise.resolve(answer(args));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function resetProgram(): void {
  answers.clear();
  calls.length = 0;
}

export function answer(cmd: string, fn: Answer) {
  answers.set(cmd, fn);
}

export function fail(cmd: string, text: string) {
  answers.set(cmd, () => {
    throw text;
  });
}

// Calls of `cmd` that match wait until released; their answer is worked out at release time.
export function hold(cmd: string, when: (args: Args) => boolean = () => true) {
  const base = answers.get(cmd);
  let open!: () => void;
  const gate = new Promise<void>((r) => (open = r));
  let waiting = 0;
  answers.set(cmd, (args) => {
    if (!when(args)) return base?.(args);
    waiting++;
    return gate.then(() => (base ? base(args) : Promise.reject(`no answer for ${cmd}`)));
  });
  return {
    get waiting() {
      return waiting;
    },
    release: async () => {
      open();
      await settle();
    },
  };
}

export const callsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
export const commands = () => calls.map((c) => c.cmd);

// Lets every answer already given run through the awaits that wait for it.
export const settle = () => new Promise<void>((r) => setTimeout(r, 0));

export function contact(pk: string, over: Partial<DbContact> = {}): DbContact {
  return {
    id: 1, public_key: pk, nickname: pk, local_alias: null, status: "offline", status_text: "был",
    last_seen: null, notes: null, is_blocked: false, is_favorite: false, added_at: 0, verified: false,
    avatar_data: "data:image/png;base64,AAAA", local_folder: null, ...over,
  };
}
