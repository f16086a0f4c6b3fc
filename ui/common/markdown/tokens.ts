// The small markdown dialect of messages, channel posts and organisation messages, read into
// a tree of plain records. Nothing here produces markup: the renderer turns each token into
// React elements whose text is always a text node, and there is no token for raw HTML.

// Pieces of text after linkifying: plain text, a link, or a picture loaded from an address.
export type LinkPiece =
  | { t: "text"; text: string }
  | { t: "link"; url: string }
  | { t: "image"; src: string };

// Inline pieces of a line. Formatting does not nest: a formatted run holds linkified text.
export type Inline =
  | LinkPiece
  | { t: "code"; text: string }
  | { t: "bold" | "italic" | "strike"; children: LinkPiece[] };

export type Block =
  // The whole text is a data:image address.
  | { t: "image"; src: string }
  // A fenced block: the body exactly as written; the language word is kept but not shown.
  | { t: "code"; lang: string; text: string }
  | { t: "heading"; level: 1 | 2 | 3; children: Inline[] }
  | { t: "quote"; lines: Inline[][] }
  | { t: "list"; ordered: boolean; items: Inline[][] }
  | { t: "break" }
  | { t: "line"; children: Inline[] };

// A link or picture address: "http://" or "https://" and everything up to white space, an
// angle bracket, a quote, a closing parenthesis or a closing square bracket.
const URL_IN_TEXT = /https?:\/\/[^\s<>"')\]]+/g;
// The address a link preview is looked up for: here closing brackets do not end it.
const PREVIEW_URL = /https?:\/\/[^\s<>"']+/;
// An address that names a picture, perhaps followed by a query.
const IMAGE_URL = /\.(?:png|jpe?g|gif|webp|svg)(?:\?\S*)?$/i;

const FENCE = /```([^`\n]*)\n?([\s\S]*?)```/g;
const INLINE_CODE = /`([^`]+)`/g;
const EMPHASIS = /~~([^~]+)~~|\*\*([^*]+)\*\*|\*([^*]+)\*/g;

const HEADING = /^(#{1,3}) (.*)$/;
const QUOTE_PREFIX = "> ";
const LIST_ITEM = /^(?:[-*+]|(\d+)\.) (.+)$/;

export function linkifyText(text: string): LinkPiece[] {
  const out: LinkPiece[] = [];
  let last = 0;
  for (const m of text.matchAll(URL_IN_TEXT)) {
    const at = m.index;
    if (at > last) out.push({ t: "text", text: text.slice(last, at) });
    const url = m[0];
    out.push(IMAGE_URL.test(url) ? { t: "image", src: url } : { t: "link", url });
    last = at + url.length;
  }
  if (last < text.length) out.push({ t: "text", text: text.slice(last) });
  return out;
}

// The first address in a text that a link preview is fetched for, or null.
export function firstPreviewUrl(text: string): string | null {
  const m = PREVIEW_URL.exec(text);
  return m ? m[0] : null;
}

function emphasis(text: string, out: Inline[]): void {
  let last = 0;
  for (const m of text.matchAll(EMPHASIS)) {
    if (m.index > last) out.push(...linkifyText(text.slice(last, m.index)));
    if (m[1] !== undefined) out.push({ t: "strike", children: linkifyText(m[1]) });
    else if (m[2] !== undefined) out.push({ t: "bold", children: linkifyText(m[2]) });
    else out.push({ t: "italic", children: linkifyText(m[3]) });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(...linkifyText(text.slice(last)));
}

// Inline rules: code first (its content stays literal), then strike, bold and italic, then links.
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let last = 0;
  for (const m of text.matchAll(INLINE_CODE)) {
    if (m.index > last) emphasis(text.slice(last, m.index), out);
    out.push({ t: "code", text: m[1] });
    last = m.index + m[0].length;
  }
  if (last < text.length) emphasis(text.slice(last), out);
  return out;
}

function listItem(line: string): { ordered: boolean; text: string } | null {
  const m = LIST_ITEM.exec(line);
  return m ? { ordered: m[1] !== undefined, text: m[2] } : null;
}

// Line rules for text outside fenced blocks.
function parseLines(text: string, out: Block[]): void {
  const lines = text.split("\n");
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const heading = HEADING.exec(line);
    if (heading) {
      out.push({ t: "heading", level: heading[1].length as 1 | 2 | 3, children: parseInline(heading[2]) });
      i++;
      continue;
    }
    if (line.startsWith(QUOTE_PREFIX)) {
      const quoted: Inline[][] = [];
      while (i < lines.length && lines[i].startsWith(QUOTE_PREFIX)) {
        quoted.push(parseInline(lines[i].slice(QUOTE_PREFIX.length)));
        i++;
      }
      out.push({ t: "quote", lines: quoted });
      continue;
    }
    const first = listItem(line);
    if (first) {
      const items: Inline[][] = [];
      let item: ReturnType<typeof listItem> = first;
      while (item) {
        items.push(parseInline(item.text));
        i++;
        item = i < lines.length ? listItem(lines[i]) : null;
      }
      out.push({ t: "list", ordered: first.ordered, items });
      continue;
    }
    out.push(line === "" ? { t: "break" } : { t: "line", children: parseInline(line) });
    i++;
  }
}

// The line break that ends the text before a fence, or that follows its closing backquotes,
// belongs to the fence: without this every fenced block would gain an empty line on each side.
function dropFenceBreak(text: string, side: "before" | "after"): string {
  if (side === "before") return text.endsWith("\n") ? text.slice(0, -1) : text;
  return text.startsWith("\n") ? text.slice(1) : text;
}

export function parseMarkdown(text: string): Block[] {
  if (text.startsWith("data:image/")) return [{ t: "image", src: text }];
  const out: Block[] = [];
  let last = 0;
  let afterFence = false;
  for (const m of text.matchAll(FENCE)) {
    let before = text.slice(last, m.index);
    if (afterFence) before = dropFenceBreak(before, "after");
    before = dropFenceBreak(before, "before");
    if (before !== "") parseLines(before, out);
    out.push({ t: "code", lang: m[1].trim(), text: m[2] });
    last = m.index + m[0].length;
    afterFence = true;
  }
  let rest = text.slice(last);
  if (afterFence) rest = dropFenceBreak(rest, "after");
  if (rest !== "") parseLines(rest, out);
  return out;
}
