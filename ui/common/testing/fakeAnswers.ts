// The types of the program's stand-ins in tests (the unit tests' fake transport, the page
// harness, the benchmarks): each command's fake takes its arguments as the catalogue names
// them and answers in the shape of the command's answer, so a renamed command, argument or
// answer field fails the type check of the fakes that still use the old name.
import type { ArgsOf, CommandName, ResultOf } from "../../api/commands";

// The window shell's own operations, which the page reaches through the facades of api/core.
export type ShellOp = `shell:${string}`;
export type Command = CommandName | ShellOp;

// A handler that is not held to the catalogue: the shell's operations, and answers of the
// wrong kind on purpose (what the page does with a reply the program would not give).
export type Handler = (args: Record<string, unknown>) => unknown;

// A fake answer has the answer's shape with any part left out (the page reads what is
// there); null stands for a reply the page must survive.
export type DeepPartial<T> = T extends readonly (infer E)[] ? DeepPartial<E>[]
  : T extends object ? { [K in keyof T]?: DeepPartial<T[K]> } : T;
export type FakeAnswer<N extends CommandName> = DeepPartial<ResultOf<N>> | null | undefined | void;

export type FakeHandler<N extends CommandName> = (args: ArgsOf<N>) => FakeAnswer<N> | Promise<FakeAnswer<N>>;

// One fake per command (any may be missing), the shell's operations by their names.
export type FakeHandlers = { [N in CommandName]?: FakeHandler<N> } & { [op: ShellOp]: Handler | undefined };

// The keys of an answer that the command's answer does not have, at any depth. (A returned
// object literal is not checked for keys of its own, so the harness asks for this check.)
export type Stray<A, B> = B extends readonly (infer F)[] ? (A extends readonly (infer E)[] ? Stray<E, F> : never)
  : B extends object ? (A extends object
    ? { [K in keyof A]-?: K extends keyof B ? Stray<A[K], B[K]> : K }[keyof A] : never)
  : never;
export type StrayCheck<A, B> = [Stray<Awaited<A>, B>] extends [never] ? []
  : [unknown_keys_in_fake_answer: Stray<Awaited<A>, B>];

// Marks a fake of any shape as meant: the test checks what the page does with it.
export const unchecked = <N extends CommandName>(fn: Handler): FakeHandler<N> => fn as FakeHandler<N>;
