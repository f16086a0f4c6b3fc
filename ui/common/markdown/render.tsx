// Draws the token tree of a text as React elements. Every piece of the text is a child
// string (a text node); addresses become attributes only after the link and picture rules.
import type { ReactNode } from "react";
import { InlineImage } from "./InlineImage";
import { messageLinkHref, openExternal, safeInlineImageSrc } from "./links";
import { linkifyText, parseMarkdown, type Block, type Inline, type LinkPiece } from "./tokens";
import "../../styles/markdown.css";

interface ExternalLinkProps {
  url: string;
  children?: ReactNode;
}

// A link out of the page. The address goes through the link rule before it becomes an href
// and again when it is opened; an address the rule refuses stays plain text. dir="ltr"
// isolates the address, so direction marks around it cannot turn it round.
export function ExternalLink({ url, children }: ExternalLinkProps) {
  const href = messageLinkHref(url);
  if (!href) return <>{url}</>;
  return (
    <a className="md-link" href={href} dir="ltr" target="_blank" rel="noopener noreferrer"
      onClick={(e) => {
        e.preventDefault();
        void openExternal(href);
      }}>
      {children ?? url}
    </a>
  );
}

function piece(p: LinkPiece, key: number): ReactNode {
  switch (p.t) {
    case "text":
      return p.text;
    case "link":
      return <ExternalLink key={key} url={p.url} />;
    case "image":
      // A picture address the picture rule refuses (http:, a name with credentials) is
      // still a link, when the link rule takes it.
      return safeInlineImageSrc(p.src)
        ? <InlineImage key={key} src={p.src} />
        : <ExternalLink key={key} url={p.src} />;
  }
}

function pieces(ps: LinkPiece[]): ReactNode[] {
  return ps.map(piece);
}

function inline(nodes: Inline[]): ReactNode[] {
  return nodes.map((n, i) => {
    switch (n.t) {
      case "code":
        return <code key={i} className="md-inline-code">{n.text}</code>;
      case "bold":
        return <strong key={i}>{pieces(n.children)}</strong>;
      case "italic":
        return <em key={i}>{pieces(n.children)}</em>;
      case "strike":
        return <s key={i}>{pieces(n.children)}</s>;
      default:
        return piece(n, i);
    }
  });
}

function block(b: Block, key: number): ReactNode {
  switch (b.t) {
    case "image":
      return <InlineImage key={key} src={b.src} />;
    case "code":
      return <pre key={key} className="md-code" data-lang={b.lang || undefined}><code>{b.text}</code></pre>;
    case "heading":
      return (
        <div key={key} role="heading" aria-level={b.level} className={`md-heading md-h${b.level}`}>
          {inline(b.children)}
        </div>
      );
    case "quote":
      return (
        <blockquote key={key} className="md-quote">
          {b.lines.flatMap((l, i) => (i > 0 ? [<br key={`b${i}`} />, ...inline(l)] : inline(l)))}
        </blockquote>
      );
    case "list": {
      const items = b.items.map((it, i) => <li key={i}>{inline(it)}</li>);
      return b.ordered
        ? <ol key={key} className="md-list">{items}</ol>
        : <ul key={key} className="md-list">{items}</ul>;
    }
    case "break":
      return <br key={key} />;
    case "line":
      return <div key={key} className="md-line">{inline(b.children)}</div>;
  }
}

// The drawn fragment of a text in the message dialect (see tokens.ts). There is no raw-HTML
// path: a "<script>" in the text is drawn as those characters.
export function renderMarkdown(text: string): ReactNode {
  return <>{parseMarkdown(text).map(block)}</>;
}

// Plain text with its links and pictures, without any other formatting.
export function renderLinkified(text: string): ReactNode {
  return <>{pieces(linkifyText(text))}</>;
}

// The text with every case-insensitive occurrence of the query (taken literally) marked; no
// markdown. An empty query marks nothing.
export function highlightSearch(text: string, query: string): ReactNode {
  if (query === "") return text;
  const re = new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "gi");
  const out: ReactNode[] = [];
  let last = 0;
  for (const m of text.matchAll(re)) {
    if (m.index > last) out.push(text.slice(last, m.index));
    out.push(<mark key={m.index} className="search-hit">{m[0]}</mark>);
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return <>{out}</>;
}
