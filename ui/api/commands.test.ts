// The page's catalogue against the program's own command table: every command the page may
// call is one the program registers, with the same argument keys read the same way. The
// table is read from the program's sources (each feature adds its rows with `table.add(…)`);
// a row this reader cannot make out fails the test rather than being skipped.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { COMMANDS, type ArgKind } from "./commands";

const SOURCES = join(__dirname, "..", "..", "src");

type Table = Map<string, Record<string, string>>;

function cppFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? cppFiles(join(dir, e.name)) : e.name.endsWith(".cpp") ? [join(dir, e.name)] : []);
}

// From `open` (an opening bracket) to its partner; string literals are skipped whole.
function closing(s: string, open: number): number {
  const pairs: Record<string, string> = { "(": ")", "{": "}" };
  const stack: string[] = [];
  for (let i = open; i < s.length; i += 1) {
    const c = s[i];
    if (c === '"') {
      for (i += 1; s[i] !== '"'; i += 1) if (s[i] === "\\") i += 1;
    } else if (pairs[c]) {
      stack.push(pairs[c]);
    } else if (c === ")" || c === "}") {
      if (stack.pop() !== c) throw new Error(`unbalanced at ${i}`);
      if (stack.length === 0) return i;
    }
  }
  throw new Error("unclosed");
}

// The first opening brace from `from` on that is not inside a string literal.
function firstBrace(s: string, from: number): number {
  for (let i = from; i < s.length; i += 1) {
    if (s[i] === '"') {
      for (i += 1; s[i] !== '"'; i += 1) if (s[i] === "\\") i += 1;
    } else if (s[i] === "{") return i;
  }
  return -1;
}

// Splits at the commas of the outermost level.
function topLevel(s: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < s.length; i += 1) {
    const c = s[i];
    if (c === '"') {
      for (i += 1; s[i] !== '"'; i += 1) if (s[i] === "\\") i += 1;
    } else if (c === "{" || c === "(") depth += 1;
    else if (c === "}" || c === ")") depth -= 1;
    else if (c === "," && depth === 0) {
      parts.push(s.slice(start, i).trim());
      start = i + 1;
    }
  }
  const last = s.slice(start).trim();
  if (last) parts.push(last);
  return parts;
}

const SPEC = /^\{\s*"(\w+)"\s*,\s*(?:ArgType::)?(\w+)\s*\}$/;

function readProgramTable(files: { path: string; text: string }[]): { table: Table; unread: string[] } {
  const table: Table = new Map();
  const unread: string[] = [];
  for (const { path, text } of files) {
    const names = new Map<string, string>();
    for (const m of text.matchAll(/(?:std::string_view|const char\*)\s+(k\w+)\s*=\s*"([a-z0-9_]+)"/g)) names.set(m[1], m[2]);
    const specs = new Map<string, string>();
    for (const m of text.matchAll(/const ArgSpec (\w+)\s*\{\s*"(\w+)"\s*,\s*(?:ArgType::)?(\w+)\s*\}/g)) specs.set(m[1], `{"${m[2]}", ${m[3]}}`);
    for (const m of text.matchAll(/table\.add\(/g)) {
      const open = m.index + m[0].length - 1;
      const body = text.slice(open + 1, closing(text, open));
      const row = `${path}: ${body.slice(0, 60).replace(/\s+/g, " ")}`;
      const named = /"([a-z0-9_]+)"|\b(k[A-Z]\w*)\b/.exec(body);
      const name = named?.[1] ?? (named?.[2] !== undefined ? names.get(named[2]) : undefined);
      const brace = named ? firstBrace(body, named.index + named[0].length) : -1;
      if (!name || brace < 0) {
        unread.push(row);
        continue;
      }
      const args: Record<string, string> = {};
      for (const part of topLevel(body.slice(brace + 1, closing(body, brace)))) {
        const spec = SPEC.exec(specs.get(part) ?? part);
        if (spec) args[spec[1]] = spec[2];
        else unread.push(`${row} … ${part}`);
      }
      table.set(name, args);
    }
  }
  return { table, unread };
}

function programTable() {
  return readProgramTable(cppFiles(SOURCES).map((path) => ({ path, text: readFileSync(path, "utf8") })));
}

const pageTable = (): Table =>
  new Map(Object.entries(COMMANDS).map(([name, spec]) => [
    name,
    Object.fromEntries(Object.entries(spec.args as Record<string, { kind: ArgKind }>).map(([k, a]) => [k, a.kind])),
  ]));

describe("the command catalogue", () => {
  it("asks only for commands the program registers, with their argument keys and kinds", () => {
    const { table, unread } = programTable();
    expect(unread).toEqual([]);
    const differences: string[] = [];
    for (const [name, args] of pageTable()) {
      const program = table.get(name);
      if (!program) differences.push(`${name}: not a command of the program`);
      else if (JSON.stringify(Object.entries(args).sort()) !== JSON.stringify(Object.entries(program).sort())) {
        differences.push(`${name}: page ${JSON.stringify(args)}, program ${JSON.stringify(program)}`);
      }
    }
    expect(differences).toEqual([]);
  });

  // The reader itself, on the ways rows are written: a wrong reading would let a mismatch pass.
  it.each([
    ["a plain row", 'table.add(Command::sync("get_messages", {{"chatId", ArgType::i64}, {"before", ArgType::optional_i64}}, f));',
      { get_messages: { chatId: "i64", before: "optional_i64" } }],
    ["a row without arguments", 'table.add(Command::sync("get_chats", {}, get_chats));', { get_chats: {} }],
    ["a named row with shared argument specs",
      'constexpr std::string_view kSignal = "server_send_meeting_signal";\nconst ArgSpec org{"orgId", text};\n' +
      'table.add(Command::coroutine(kSignal, {org, {"data", json}}, f));',
      { server_send_meeting_signal: { orgId: "text", data: "json" } }],
    ["a server row with an error prefix first",
      'table.add(org_command("server_join_org", "Join org error: {x}", {{"token", text}}, "POST", "orgs/join", b, d));',
      { server_join_org: { token: "text" } }],
  ])("reads %s", (_what, source, expected) => {
    const { table, unread } = readProgramTable([{ path: "probe.cpp", text: source }]);
    expect(unread).toEqual([]);
    expect(Object.fromEntries(table)).toEqual(expected);
  });

  it("names a row it cannot read", () => {
    const { unread } = readProgramTable([{ path: "probe.cpp", text: 'table.add(Command::sync("x", {make_args()}, f));' }]);
    expect(unread).toHaveLength(1);
  });
});
