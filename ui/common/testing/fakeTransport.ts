// A stand-in for the program's transport in unit tests: each command is answered by its
// handler (which a test may swap at any time), every call is recorded in order, and a
// command without a handler is refused the way the program refuses an unknown one.
export type Handler = (args: Record<string, unknown>) => unknown;
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export function installFakeTransport(handlers: Record<string, Handler>): { handlers: Record<string, Handler>; calls: Call[] } {
  const calls: Call[] = [];
  window.__TARNIK__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      if (!h) throw `no handler for ${cmd}`;
      return h(args);
    },
    listen: () => () => undefined,
  };
  return { handlers, calls };
}
