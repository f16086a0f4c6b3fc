// A stand-in for the program's transport in unit tests: each command is answered by its
// handler (which a test may swap at any time), every call is recorded in order, and a
// command without a handler is refused the way the program refuses an unknown one.
import type { FakeHandlers, Handler } from "./fakeAnswers";

export type { FakeHandlers, Handler };
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export function installFakeTransport(handlers: FakeHandlers): { handlers: FakeHandlers; calls: Call[] } {
  const calls: Call[] = [];
  window.__TARNIK__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const h = (handlers as Record<string, Handler | undefined>)[cmd];
      if (!h) throw `no handler for ${cmd}`;
      return h(args);
    },
    listen: () => () => undefined,
  };
  return { handlers, calls };
}
