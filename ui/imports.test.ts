// @vitest-environment node
// No module of the page may reach itself again through its imports: a cycle makes the order
// of evaluation depend on which module happens to load first, and it is how one area starts
// leaning on another's insides. Static and on-demand imports both count (an `import()` of a
// view that imports back is a cycle once the view loads); imports of types alone do not, as
// they are gone at run time. The direction between folders is the lint's business
// (eslint.config.js, tarnik/import-direction).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const UI = __dirname;
const SKIP = new Set(["node_modules", "dist", "test-results", "playwright-report", "e2e", "bench"]);
const SOURCE = /\.(ts|tsx)$/;

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (e.isDirectory()) return SKIP.has(e.name) ? [] : sourceFiles(join(dir, e.name));
    return SOURCE.test(e.name) && !e.name.endsWith(".d.ts") ? [join(dir, e.name)] : [];
  });
}

// The relative module names a file imports at run time.
export function runtimeImports(fileName: string, text: string): string[] {
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false,
    fileName.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) && !node.importClause?.isTypeOnly && ts.isStringLiteral(node.moduleSpecifier)) {
      const named = node.importClause?.namedBindings;
      const onlyTypes = !node.importClause?.name && named !== undefined && ts.isNamedImports(named) &&
        named.elements.length > 0 && named.elements.every((e) => e.isTypeOnly);
      if (!onlyTypes) found.push(node.moduleSpecifier.text);
    } else if (ts.isExportDeclaration(node) && !node.isTypeOnly && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push(node.moduleSpecifier.text);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [arg] = node.arguments;
      if (arg && ts.isStringLiteralLike(arg)) found.push(arg.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found.filter((s) => s.startsWith("."));
}

function resolveModule(from: string, spec: string, known: ReadonlySet<string>): string | null {
  const base = resolve(dirname(from), spec);
  for (const c of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (known.has(c)) return c;
  }
  return null;
}

// The import graph of the given files (name -> text), over the files themselves.
export function importGraph(files: ReadonlyMap<string, string>): Map<string, string[]> {
  const known = new Set(files.keys());
  const graph = new Map<string, string[]>();
  for (const [name, text] of files) {
    const targets = runtimeImports(name, text).map((s) => resolveModule(name, s, known));
    graph.set(name, targets.filter((t): t is string => t !== null));
  }
  return graph;
}

// Every group of modules that import one another, directly or round about (the strongly
// connected components with more than one module, or a module importing itself).
export function importCycles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const cycles: string[][] = [];
  const connect = (v: string) => {
    index.set(v, counter);
    low.set(v, counter);
    counter++;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        connect(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) === index.get(v)) {
      const group: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        onStack.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1 || (graph.get(v) ?? []).includes(v)) cycles.push(group.sort());
    }
  };
  for (const v of graph.keys()) if (!index.has(v)) connect(v);
  return cycles;
}

describe("the import graph", () => {
  it("finds a cycle through an on-demand import and ignores imports of types", () => {
    const files = new Map([
      ["/u/frame/views.ts", 'export const V = lazy(() => import("../chat/View"));'],
      ["/u/chat/View.tsx", 'import { lazyNamed } from "../frame/views";\nimport type { T } from "./types";'],
      ["/u/chat/types.ts", 'import { type V } from "./View";\nexport type T = 1;'],
      ["/u/chat/a.ts", 'export * from "./b";'],
      ["/u/chat/b.ts", 'import "./a";'],
      ["/u/chat/self.ts", 'import { x } from "./self";'],
      ["/u/common/c.ts", 'import { react } from "react";'],
    ]);
    expect(importCycles(importGraph(files))).toEqual(expect.arrayContaining([
      ["/u/chat/View.tsx", "/u/frame/views.ts"],
      ["/u/chat/a.ts", "/u/chat/b.ts"],
      ["/u/chat/self.ts"],
    ]));
    expect(importCycles(importGraph(files))).toHaveLength(3);
  });

  it("has no cycle in the page", () => {
    const names = sourceFiles(UI);
    expect(names.length).toBeGreaterThan(100);
    const graph = importGraph(new Map(names.map((n) => [n, readFileSync(n, "utf8")])));
    const cycles = importCycles(graph).map((c) => c.map((f) => relative(UI, f)));
    expect(cycles).toEqual([]);
  });

  it("reads every module the page names", () => {
    // A module the graph could not resolve would hide its cycles: every relative import of
    // a source file leads to a file that is there.
    const missing: string[] = [];
    for (const name of sourceFiles(UI)) {
      for (const spec of runtimeImports(name, readFileSync(name, "utf8"))) {
        const base = resolve(dirname(name), spec);
        const there = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]
          .some((c) => statSync(c, { throwIfNoEntry: false })?.isFile());
        if (!there) missing.push(`${relative(UI, name)} -> ${spec}`);
      }
    }
    expect(missing).toEqual([]);
  });
});
