// Peer and server text reaches the DOM as text nodes only: every HTML-parsing sink is
// refused here, in the page and in its tests alike.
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

// The program's commands and events are named only in ui/api/ (the typed catalogue): elsewhere
// the page uses call("name", args) and onEvent("name", handler), whose names and argument
// keys the type check holds to the catalogue.
const LITERAL_NAMES = [
  {
    selector: "CallExpression[callee.name=/^(invoke|listen)$/][arguments.0.type=/^(Literal|TemplateLiteral)$/]",
    message: "Name commands and events through ui/api: call(\"name\", args) or onEvent(\"name\", handler).",
  },
  {
    selector: "CallExpression[callee.property.name=/^(invoke|listen)$/][arguments.0.type=/^(Literal|TemplateLiteral)$/]",
    message: "Name commands and events through ui/api: call(\"name\", args) or onEvent(\"name\", handler).",
  },
];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "test-results/**", "playwright-report/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      "no-restricted-syntax": ["error", ...HTML_SINKS, ...LITERAL_NAMES],
      "no-restricted-properties": [
        "error",
        { object: "document", property: "write", message: "document.write is not allowed." },
        { object: "document", property: "writeln", message: "document.write is not allowed." },
      ],
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // The catalogue itself, and the tests, harness and benchmarks that drive the transport by
    // name on purpose. The two store halves still name their commands until they move to
    // call(); their successors are held to the rule.
    files: ["api/**", "**/*.test.ts", "**/*.test.tsx", "e2e/**", "bench/**", "store/messaging.ts", "store/workspace.ts"],
    rules: { "no-restricted-syntax": ["error", ...HTML_SINKS] },
  },
);
