// Peer and server text reaches the DOM as text nodes only: every HTML-parsing sink is
// refused here, in the page and in its tests alike.
import fs from "node:fs";
import path from "node:path";
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import globals from "globals";

const HTML_SINKS = [
  {
    selector: "MemberExpression[property.name=/^(innerHTML|outerHTML)$/]",
    message: "Text reaches the DOM as text nodes only: no innerHTML/outerHTML.",
  },
  {
    selector: "MemberExpression[computed=true][property.value=/^(innerHTML|outerHTML)$/]",
    message: "Text reaches the DOM as text nodes only: no innerHTML/outerHTML.",
  },
  {
    selector: "CallExpression[callee.property.name=/^(insertAdjacentHTML|createContextualFragment|parseFromString)$/]",
    message: "No HTML parsing of text: build nodes instead.",
  },
  {
    selector: "MemberExpression[object.name='document'][property.name=/^(write|writeln)$/]",
    message: "document.write is not allowed.",
  },
  {
    selector: "JSXAttribute[name.name=/^(dangerouslySetInnerHTML|srcDoc)$/]",
    message: "dangerouslySetInnerHTML/srcDoc is not allowed.",
  },
  {
    selector: "Property[key.name='dangerouslySetInnerHTML']",
    message: "dangerouslySetInnerHTML is not allowed.",
  },
];

// Which top folders of ui/ a folder may import from. An area (chat, org, channels, and any
// new one) reaches the shared layers (common, api, store) and its own files, never another
// area's insides; the frame and the entry files at the top compose everything. Styles and
// assets are open to all. The harness (e2e/) and the benchmarks (bench/) are not checked,
// and nothing else may import them. Cycles are found by imports.test.ts.
const UI_ROOT = import.meta.dirname;
const TOP = "(top)";
const OPEN = new Set(["styles", "assets"]);
const UNCHECKED = new Set(["e2e", "bench"]);
const SHARED = ["common", "api", "store"];
const REACHES = {
  api: ["api"],
  common: ["common", "api"],
  store: ["store", "api", "common"],
  frame: ["frame", "chat", "org", "channels", ...SHARED],
};

// The top folder a path inside ui/ lies in; null outside ui/.
function topFolder(file) {
  const rel = path.relative(UI_ROOT, file);
  if (rel.startsWith("..") || path.isAbsolute(rel)) return null;
  const parts = rel.split(path.sep);
  // "../store" names the folder itself (its index module).
  if (parts.length === 1 && !fs.statSync(file, { throwIfNoEntry: false })?.isDirectory()) return TOP;
  return parts[0];
}

// The plain shapes the program sends hold no behaviour: the command catalogue and the shared
// helpers below the store may name them.
const RECORDS = path.join(UI_ROOT, "store", "records");

function mayImport(from, to, target) {
  if (from === null || to === null || from === TOP || UNCHECKED.has(from) || OPEN.has(to)) return true;
  if (from === to) return true;
  if ((from === "common" || from === "api") && to === "store" && target.replace(/\.ts$/, "") === RECORDS) return true;
  return (REACHES[from] ?? [from, ...SHARED]).includes(to);
}

const importDirection = {
  meta: { type: "problem", schema: [], messages: { sideways: "{{from}}/ may not import {{to}}/ ({{spec}}): areas import common, api and store; the frame composes them." } },
  create(context) {
    const from = topFolder(context.filename);
    function check(source) {
      if (!source || typeof source.value !== "string" || !source.value.startsWith(".")) return;
      const target = path.resolve(path.dirname(context.filename), source.value);
      const to = topFolder(target);
      if (!mayImport(from, to, target)) {
        context.report({ node: source, messageId: "sideways", data: { from, to, spec: source.value } });
      }
    }
    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
    };
  },
};

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "test-results/**", "playwright-report/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { tarnik: { rules: { "import-direction": importDirection } } },
    rules: {
      "tarnik/import-direction": "error",
      "no-restricted-syntax": ["error", ...HTML_SINKS],
      "no-restricted-properties": [
        "error",
        { object: "document", property: "write", message: "document.write is not allowed." },
        { object: "document", property: "writeln", message: "document.write is not allowed." },
      ],
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
);
