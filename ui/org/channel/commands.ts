// The composer's text rules: slash commands, the formatting toolbar and the
// poll editor's prefill. Pure: each takes the text (and the caret or selection) and answers
// the new text with the selection to put back.
import type { Edit } from "../../common/conversation/mentions";
import type { PollDraft } from "../../common/conversation/poll";

export type SlashId =
  | "bold" | "italic" | "code" | "pre" | "quote" | "meet" | "tasks" | "kudos" | "announce" | "poll";

export interface SlashCommand {
  id: SlashId;
  icon: string;
  label: string;
  description: string;
}

export const SLASH_COMMANDS: readonly SlashCommand[] = [
  { id: "bold", icon: "B", label: "Жирный", description: "Жирный текст **...**" },
  { id: "italic", icon: "I", label: "Курсив", description: "Курсивный текст *...*" },
  { id: "code", icon: "`", label: "Код", description: "Инлайн-код `...`" },
  { id: "pre", icon: "</>", label: "Блок кода", description: "Многострочный блок кода" },
  { id: "quote", icon: "›", label: "Цитата", description: "Цитировать текст > ..." },
  { id: "meet", icon: "📹", label: "Встреча", description: "Начать видеовстречу в канале" },
  { id: "tasks", icon: "✅", label: "Задачи", description: "Открыть доску задач" },
  { id: "kudos", icon: "🏅", label: "Похвала", description: "/kudos @имя Отличная работа!" },
  { id: "announce", icon: "📢", label: "Объявление", description: "/announce Заголовок → пост-объявление" },
  { id: "poll", icon: "📊", label: "Опрос", description: "/poll Вопрос? | Вариант 1 | Вариант 2" },
];

// A command word: "/" and Latin or Cyrillic letters (ё included).
const COMMAND_WORD = /^\/([A-Za-zА-Яа-яЁё]*)/;
const COMMAND_HEAD = /^\/[A-Za-zА-Яа-яЁё]*\s*/;

// The letters after a leading "/" while the caret is within that word; null otherwise.
export function slashQuery(text: string, caret: number): string | null {
  const m = COMMAND_WORD.exec(text);
  if (!m) return null;
  return caret >= 1 && caret <= m[0].length ? m[1] : null;
}

export function matchCommands(query: string): SlashCommand[] {
  const q = query.toLowerCase();
  return SLASH_COMMANDS.filter((c) => c.id.startsWith(q) || c.label.toLowerCase().startsWith(q));
}

// The composer text with the command word and the spaces after it taken off.
export function commandRest(text: string): string {
  return text.replace(COMMAND_HEAD, "");
}

export type { Edit };

// What "/poll" puts in the poll editor.
export type PollPrefill = Pick<PollDraft, "question" | "options">;

export type CommandResult =
  | { kind: "edit"; edit: Edit }
  | { kind: "meet"; edit: Edit }
  | { kind: "tasks"; edit: Edit }
  | { kind: "poll"; edit: Edit; draft: PollPrefill };

function around(prefix: string, inner: string, suffix: string): Edit {
  return { text: prefix + inner + suffix, selStart: prefix.length, selEnd: prefix.length + inner.length };
}

const atEnd = (text: string): Edit => ({ text, selStart: text.length, selEnd: text.length });

export function applyCommand(id: SlashId, text: string): CommandResult {
  const rest = commandRest(text);
  switch (id) {
    case "bold":
      return { kind: "edit", edit: around("**", rest || "жирный", "**") };
    case "italic":
      return { kind: "edit", edit: around("*", rest || "курсив", "*") };
    case "code":
      return { kind: "edit", edit: around("`", rest || "код", "`") };
    case "pre":
      return { kind: "edit", edit: around("```\n", rest || "код", "\n```") };
    case "quote":
      return { kind: "edit", edit: around("> ", rest || "текст", "") };
    case "meet":
      return { kind: "meet", edit: atEnd(rest) };
    case "tasks":
      return { kind: "tasks", edit: atEnd(rest) };
    case "kudos":
      return { kind: "edit", edit: around("[kudos] ", rest.trim() || "@коллега", "") };
    case "announce": {
      const head = `[announce:${rest.trim() || "Объявление"}]`;
      return { kind: "edit", edit: { text: `${head}\n\n`, selStart: head.length, selEnd: head.length } };
    }
    case "poll":
      return { kind: "poll", edit: atEnd(""), draft: pollPrefill(rest) };
  }
}

// "Вопрос? | Вариант 1 | Вариант 2": the question and the options, at least two of them.
export function pollPrefill(rest: string): PollPrefill {
  if (rest.trim() === "") return { question: "", options: ["", ""] };
  const parts = rest.split("|").map((p) => p.trim());
  const options = parts.slice(1);
  while (options.length < 2) options.push("");
  return { question: parts[0], options };
}

// Toolbar: the selection (or the placeholder) between prefix and suffix, selected.
export function wrapSelection(text: string, start: number, end: number, prefix: string, suffix: string,
  placeholder: string): Edit {
  const inner = text.slice(start, end) || placeholder;
  const at = start + prefix.length;
  return { text: text.slice(0, start) + prefix + inner + suffix + text.slice(end), selStart: at, selEnd: at + inner.length };
}

// Toolbar: every line of the selection (or "текст") quoted; selected from after the first
// "> " to the end of what was put in.
export function quoteSelection(text: string, start: number, end: number): Edit {
  const inner = text.slice(start, end) || "текст";
  const quoted = inner.split("\n").map((l) => `> ${l}`).join("\n");
  return { text: text.slice(0, start) + quoted + text.slice(end), selStart: start + 2, selEnd: start + quoted.length };
}

export interface ToolbarButton {
  icon: string;
  title: string;
  wrap: { prefix: string; suffix: string; placeholder: string } | null;
}

export const TOOLBAR: readonly ToolbarButton[] = [
  { icon: "B", title: "Жирный", wrap: { prefix: "**", suffix: "**", placeholder: "жирный" } },
  { icon: "I", title: "Курсив", wrap: { prefix: "*", suffix: "*", placeholder: "курсив" } },
  { icon: "`", title: "Инлайн-код", wrap: { prefix: "`", suffix: "`", placeholder: "код" } },
  { icon: "</>", title: "Блок кода", wrap: { prefix: "```\n", suffix: "\n```", placeholder: "код" } },
  { icon: "›", title: "Цитата", wrap: null },
];

// Search in the channel: not deleted, and the content holds the trimmed text in any case.
export function matchesSearch(content: string, deleted: boolean, search: string): boolean {
  return !deleted && content.toLowerCase().includes(search.trim().toLowerCase());
}
