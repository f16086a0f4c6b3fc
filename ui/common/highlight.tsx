import { Fragment, type ReactNode } from "react";
import "../styles/highlight.css";

// Matching that a user expects from a search box: case-insensitive, and every character of
// the query taken literally ("a.b" finds "a.b", never "axb"; "(" is just a parenthesis).
// No regular expression is built from the query.

// Lower-cases one character at a time so that every position of the folded text maps back
// to a position in the original: a few characters grow when lower-cased ("İ" gives two
// code units), and a whole-string lower-casing would shift every index after them.
interface Folded {
  text: string;
  // start offset in the original text of the character that produced each folded code unit
  origin: number[];
}

// Final sigma ("ς") counts as "σ": the lower-casing of "Σ" depends on where it stands in a
// word, and a user typing either means the same letter.
function lowerChar(ch: string): string {
  const low = ch.toLowerCase();
  return low === "ς" ? "σ" : low;
}

function fold(text: string): Folded {
  let out = "";
  const origin: number[] = [];
  let at = 0;
  for (const ch of text) {
    const low = lowerChar(ch);
    out += low;
    for (let i = 0; i < low.length; i += 1) origin.push(at);
    at += ch.length;
  }
  return { text: out, origin };
}

// A text lower-cased by the same rule, without the offsets: the native lower-casing of the
// whole text gives the same units as the one-by-one rule once final sigma is folded too
// (it is the only letter whose lower case depends on its neighbours).
export function foldText(text: string): string {
  return text.toLowerCase().replace(/ς/g, "σ");
}

// True when the text contains the query, ignoring case. An empty query matches everything.
export function containsQuery(text: string, query: string): boolean {
  return foldText(text).includes(foldText(query));
}

export interface MatchRange {
  start: number;
  end: number;
}

// Every non-overlapping occurrence of the query in the text, left to right, as offsets into
// the original text. An empty query finds nothing.
export function findMatches(text: string, query: string): MatchRange[] {
  const needle = foldText(query);
  if (needle === "" || text === "") return [];
  const hay = fold(text);
  const ranges: MatchRange[] = [];
  let from = 0;
  for (;;) {
    const i = hay.text.indexOf(needle, from);
    if (i < 0) break;
    const last = i + needle.length - 1;
    const start = hay.origin[i];
    // the match ends after the whole original character that produced its last unit
    const endOrigin = hay.origin[last];
    const end = endOrigin + (text.codePointAt(endOrigin)! > 0xffff ? 2 : 1);
    const prev = ranges[ranges.length - 1];
    if (prev && start < prev.end) prev.end = Math.max(prev.end, end);
    else ranges.push({ start, end });
    from = i + needle.length;
  }
  return ranges;
}

// The text as React nodes with every match wrapped in <mark>: plain strings and <mark>
// elements only, so whatever the text holds it stays text. An empty query or no match
// gives the text as it is.
export function highlightMatches(text: string, query: string, markClassName = "match-mark"): ReactNode[] {
  const ranges = findMatches(text, query);
  if (ranges.length === 0) return text === "" ? [] : [text];
  const nodes: ReactNode[] = [];
  let at = 0;
  ranges.forEach((r, i) => {
    if (r.start > at) nodes.push(<Fragment key={`t${i}`}>{text.slice(at, r.start)}</Fragment>);
    nodes.push(<mark key={`m${i}`} className={markClassName}>{text.slice(r.start, r.end)}</mark>);
    at = r.end;
  });
  if (at < text.length) nodes.push(<Fragment key="tail">{text.slice(at)}</Fragment>);
  return nodes;
}
