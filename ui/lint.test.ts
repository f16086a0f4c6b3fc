// @vitest-environment node
// The lint is the guard that keeps peer and server text out of HTML parsing: prove that it
// refuses each sink, in every spelling we know of, and leaves text-node code alone.
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const eslint = new ESLint({ cwd: __dirname });

async function problems(code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: `${__dirname}/frame/lint-probe.tsx` });
  return result.messages.filter((m) => m.ruleId?.startsWith("no-restricted")).map((m) => m.message);
}

describe("the HTML-sink rule", { timeout: 60_000 }, () => {
  it.each([
    ["innerHTML assignment", "export function f(el: HTMLElement, t: string) { el.innerHTML = t; }"],
    ["outerHTML assignment", "export function f(el: HTMLElement, t: string) { el.outerHTML = t; }"],
    ["computed innerHTML", "export function f(el: HTMLElement, t: string) { el['innerHTML'] = t; }"],
    ["insertAdjacentHTML", "export function f(el: HTMLElement, t: string) { el.insertAdjacentHTML('beforeend', t); }"],
    ["document.write", "export function f(t: string) { document.write(t); }"],
    ["createContextualFragment", "export function f(t: string) { return document.createRange().createContextualFragment(t); }"],
    ["DOMParser", "export function f(t: string) { return new DOMParser().parseFromString(t, 'text/html'); }"],
    ["dangerouslySetInnerHTML in JSX", "export const V = (p: { t: string }) => <div dangerouslySetInnerHTML={{ __html: p.t }} />;"],
    ["dangerouslySetInnerHTML in props", "import { createElement } from 'react'; export const v = (t: string) => createElement('div', { dangerouslySetInnerHTML: { __html: t } });"],
  ])("refuses %s", async (_name, code) => {
    expect(await problems(code)).not.toEqual([]);
  });

  it("accepts text nodes and textContent", async () => {
    const code = "export function f(el: HTMLElement, t: string) { el.textContent = t; el.append(document.createTextNode(t)); }\n" +
      "export const V = (p: { t: string }) => <div title={p.t}>{p.t}</div>;";
    expect(await problems(code)).toEqual([]);
  });
});

// Commands and events are named only in the typed catalogue: a literal name anywhere else in
// the page would escape the type check of its arguments.
describe("the command-name rule", { timeout: 60_000 }, () => {
  const at = async (file: string, code: string) => {
    const [result] = await eslint.lintText(code, { filePath: `${__dirname}/${file}` });
    // A probe that does not parse would pass the "accepts" case for nothing.
    expect(result.messages.filter((m) => m.fatal)).toEqual([]);
    return result.messages.filter((m) => m.ruleId === "no-restricted-syntax").map((m) => m.message);
  };

  it.each([
    ["invoke with a literal", "import { invoke } from '../api/core'; export const f = () => invoke('get_chats');"],
    ["invoke with a template", "import { invoke } from '../api/core'; export const f = (x: string) => invoke(`server_${x}`);"],
    ["the transport's own invoke", "export const f = () => window.__TARNIK__!.invoke('get_chats');"],
    ["listen with a literal", "import { listen } from '../api/core'; export const f = () => listen('new-message', () => undefined);"],
  ])("refuses %s outside the catalogue", async (_name, code) => {
    expect(await at("frame/lint-probe.ts", code)).not.toEqual([]);
  });

  it("accepts the typed door, a name held in a variable, and literals inside ui/api", async () => {
    expect(await at("frame/lint-probe.ts",
      "import { call } from '../api/commands'; import { invoke } from '../api/core';\n" +
      "export const f = (name: string) => [call('get_chats'), invoke(name)];")).toEqual([]);
    expect(await at("api/lint-probe.ts",
      "import { invoke } from './core'; export const f = () => invoke('get_chats');")).toEqual([]);
  });
});
