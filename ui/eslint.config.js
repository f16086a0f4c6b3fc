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

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "test-results/**", "playwright-report/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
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
