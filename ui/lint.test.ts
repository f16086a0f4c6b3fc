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

// The direction between the page's folders: areas reach common, api and store and their own
// files; the frame composes them; the shared layers reach nothing above them.
describe("the import direction", { timeout: 60_000 }, () => {
  async function refusals(file: string, code: string): Promise<string[]> {
    const [result] = await eslint.lintText(code, { filePath: `${__dirname}/${file}` });
    return result.messages.filter((m) => m.ruleId === "tarnik/import-direction").map((m) => m.message);
  }

  it.each([
    ["an area into the frame", "chat/view/probe.ts", 'import { lazyNamed } from "../../frame/lazyViews";'],
    ["an area into another area", "org/meeting/probe.ts", 'export { peerCandidate } from "../../chat/call/callModel";'],
    ["an area loading another's view on demand", "chat/probe.ts", 'export const L = () => import("../channels/channel/ChannelList");'],
    ["the shared helpers into an area", "common/probe.ts", 'import { x } from "../org/cards";'],
    ["the shared helpers into the store", "common/probe.ts", 'import { useUiStore } from "../store";'],
    ["the store into the frame", "store/probe.ts", 'import { warn } from "../frame/rules";'],
    ["the program's door into the store", "api/probe.ts", 'import { useUiStore } from "../store";'],
    ["the program's door into the shared helpers", "api/probe.ts", 'import { partLog } from "../common/log";'],
    ["the page into the harness", "frame/probe.ts", 'import { harness } from "../e2e/harness";'],
    ["the page into a top file", "chat/probe.ts", 'import "../main";'],
  ])("refuses %s", async (_name, file, code) => {
    expect(await refusals(file, code)).toHaveLength(1);
  });

  it.each([
    ["an area into the shared layers and itself", "chat/view/probe.ts",
      'import { invoke } from "../../api/core";\nimport { useUiStore } from "../../store";\nimport { Modal } from "../../common/Modal";\nimport { x } from "../contacts/rules";\nimport "../../styles/chatview.css";'],
    ["the frame into every area", "frame/probe.ts",
      'import { ChatView } from "../chat/ChatView";\nexport const O = () => import("../org/OrgSidebar");\nimport { a } from "../channels/store/rules";'],
    ["the shared helpers into the records' shapes", "common/probe.ts", 'import type { DbContact } from "../store/records";'],
    ["the command catalogue into the records' shapes", "api/probe.ts", 'import type { DbChat } from "../store/records";'],
    ["the entry file into an area", "main.tsx", 'import { installDropGuard } from "./chat/composer/dropGuard";'],
    ["the harness into the page", "e2e/probe.ts", 'import { App } from "../frame/App";'],
    ["packages", "org/probe.ts", 'import { create } from "zustand";'],
  ])("accepts %s", async (_name, file, code) => {
    expect(await refusals(file, code)).toEqual([]);
  });
});
