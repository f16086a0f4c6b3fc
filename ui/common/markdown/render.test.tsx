import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { highlightSearch, renderMarkdown } from "./render";
import { MAX_DATA_IMAGE_CHARS, openExternal } from "./links";

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

let opened: string[];
let openerFails: boolean;

beforeEach(() => {
  opened = [];
  openerFails = false;
  window.__TARNIK__ = {
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd !== "shell:shell.open") throw `no handler for ${cmd}`;
      if (openerFails) throw "no opener";
      opened.push(String(args?.path));
      return null;
    },
    listen: () => () => undefined,
  };
});

afterEach(() => {
  cleanup();
  delete window.__TARNIK__;
});

function draw(text: string): HTMLElement {
  return render(<div data-testid="out">{renderMarkdown(text)}</div>).getByTestId("out");
}

// Everything a hostile text must never produce: elements that run or embed something,
// event-handler attributes, and links or sources other than http(s) / checked data: pictures.
function assertInert(root: HTMLElement): void {
  expect(root.querySelectorAll("script, iframe, object, embed, svg, style, link, form, base, meta")).toHaveLength(0);
  for (const el of Array.from(root.querySelectorAll("*"))) {
    for (const attr of Array.from(el.attributes)) {
      expect(attr.name.startsWith("on"), `${el.tagName} ${attr.name}`).toBe(false);
      expect(attr.name).not.toBe("style");
    }
  }
  for (const a of Array.from(root.querySelectorAll("a"))) {
    expect(a.getAttribute("href")).toMatch(/^https?:\/\//);
  }
  for (const img of Array.from(root.querySelectorAll("img"))) {
    expect(img.getAttribute("src")).toMatch(/^(https:\/\/|data:image\/(png|jpeg|gif|webp);base64,)/);
  }
}

describe("renderMarkdown: hostile texts stay text", () => {
  // [case, text, characters the user still sees]
  it.each([
    ["script tag", "<script>window.__pwned()</script>", "<script>window.__pwned()</script>"],
    ["img onerror", "<img src=x onerror=\"window.__pwned()\">", "<img src=x onerror="],
    ["svg onload", "<svg onload=window.__pwned()></svg>", "<svg onload="],
    ["iframe srcdoc", "<iframe srcdoc=\"<script>parent.__pwned()</script>\"></iframe>", "<iframe srcdoc="],
    ["markdown javascript: link", "[click](javascript:window.__pwned())", "[click](javascript:"],
    ["markdown data:text/html link", "[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)", "(data:text/html;"],
    ["bare javascript: address", "javascript:window.__pwned()", "javascript:window.__pwned()"],
    ["disguised host in a link", "**https://bank.example@evil.example/login**", "https://bank.example@evil.example/login"],
    ["nested and broken markdown", "***`**[a](javascript:x)**`***\n> ```\n- <b>\n```unclosed <i>", "**[a](javascript:x)**"],
    ["heading with markup", "# <img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"],
    ["data: svg as the whole text", "data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+", "[изображение]"],
    ["data: html dressed as a picture", "data:image/../text/html,<script>alert(1)</script>", "[изображение]"],
    ["picture address breaking out of its quotes", "https://x.example/a.png\" onerror=\"alert(1)", "\" onerror=\"alert(1)"],
    ["right-to-left override in an address", "https://evil.example/\u202Egnp.exe", "\u202Egnp.exe"],
  ])("%s", (_name, input, shown) => {
    const root = draw(input);
    assertInert(root);
    expect(root.textContent).toContain(shown);
  });

  it("an address with a right-to-left override is not a link", () => {
    const root = draw("go https://evil.example/\u202Egnp.exe now");
    expect(root.querySelector("a")).toBeNull();
  });

  it("an address with credentials in front of the host is not a link", () => {
    const root = draw("https://bank.example@evil.example/");
    expect(root.querySelector("a")).toBeNull();
    expect(root.textContent).toBe("https://bank.example@evil.example/");
  });
});

describe("renderMarkdown: structure", () => {
  it("draws headings, quotes, lists, code and inline styles as elements", () => {
    const root = draw("# Big\n### Small\n> q1\n> q2\n1. one\n- two\n```sh\necho *hi*\n```\n**b** *i* ~~s~~ `c`");
    const headings = root.querySelectorAll("[role=heading]");
    expect(Array.from(headings).map((h) => [h.getAttribute("aria-level"), h.textContent])).toEqual([["1", "Big"], ["3", "Small"]]);
    const quote = root.querySelector("blockquote")!;
    expect(quote.textContent).toBe("q1q2");
    expect(quote.querySelectorAll("br")).toHaveLength(1);
    const list = root.querySelector("ol")!;
    expect(Array.from(list.querySelectorAll("li")).map((li) => li.textContent)).toEqual(["one", "two"]);
    expect(root.querySelector("pre")!.textContent).toBe("echo *hi*\n");
    expect(root.querySelector("pre em")).toBeNull();
    expect(root.querySelector("strong")!.textContent).toBe("b");
    expect(root.querySelector("em")!.textContent).toBe("i");
    expect(root.querySelector("s")!.textContent).toBe("s");
    expect(root.querySelector("code.md-inline-code")!.textContent).toBe("c");
  });

  it("an empty line is a line break; spaces inside a line are kept", () => {
    const root = draw("a  b\n\nc");
    expect(root.querySelectorAll(":scope > br")).toHaveLength(1);
    expect(root.querySelector(".md-line")!.textContent).toBe("a  b");
  });

  it("picture addresses: https inline with a query, http stays a link", () => {
    const root = draw("https://img.example/a.png?x=1 http://img.example/b.gif");
    const imgs = root.querySelectorAll("img");
    expect(imgs).toHaveLength(1);
    expect(imgs[0].getAttribute("src")).toBe("https://img.example/a.png?x=1");
    expect(imgs[0].getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(root.querySelector("a")!.getAttribute("href")).toBe("http://img.example/b.gif");
  });

  it("a data: picture text draws one picture; SVG or an oversized one is refused", () => {
    expect(draw(PNG).querySelector("img")!.getAttribute("src")).toBe(PNG);
    cleanup();
    expect(draw("data:image/svg+xml,<svg/>").querySelector("img")).toBeNull();
    cleanup();
    const huge = "data:image/png;base64," + "A".repeat(MAX_DATA_IMAGE_CHARS);
    const root = draw(huge);
    expect(root.querySelector("img")).toBeNull();
    expect(screen.getByTestId("inline-image-refused").textContent).toBe("[изображение]");
  });

  it("a picture opens full-window; a click on it keeps the viewer, on the background closes it", () => {
    draw(PNG);
    fireEvent.click(screen.getByTestId("inline-image"));
    const viewer = screen.getByTestId("image-viewer");
    fireEvent.click(viewer.querySelector("img")!);
    expect(screen.queryByTestId("image-viewer")).not.toBeNull();
    fireEvent.click(viewer);
    expect(screen.queryByTestId("image-viewer")).toBeNull();
  });
});

describe("links", () => {
  it("a click opens the address through the system's opener, not the page", async () => {
    const root = draw("see https://Example.com/a?b=1");
    const a = root.querySelector("a")!;
    expect(a.getAttribute("href")).toBe("https://example.com/a?b=1");
    expect(a.getAttribute("rel")).toBe("noopener noreferrer");
    expect(a.textContent).toBe("https://Example.com/a?b=1");
    const ev = new MouseEvent("click", { bubbles: true, cancelable: true });
    a.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(opened).toEqual(["https://example.com/a?b=1"]));
  });

  it("openExternal checks again at the moment of opening and falls back to a new window", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    for (const bad of ["javascript:alert(1)", "data:text/html,x", "mailto:a@b.example", "file:///etc/passwd"]) {
      await openExternal(bad);
    }
    expect(opened).toEqual([]);
    expect(open).not.toHaveBeenCalled();
    openerFails = true;
    await openExternal("https://a.example/");
    expect(open).toHaveBeenCalledWith("https://a.example/", "_blank", "noopener,noreferrer");
  });
});

describe("highlightSearch", () => {
  function hl(text: string, q: string) {
    return render(<div data-testid="hl">{highlightSearch(text, q)}</div>).getByTestId("hl");
  }

  it("marks every case-insensitive occurrence, taking the query literally, without markdown", () => {
    const root = hl("A.b a.B **aXb** a.b", "a.b");
    expect(Array.from(root.querySelectorAll("mark")).map((m) => m.textContent)).toEqual(["A.b", "a.B", "a.b"]);
    expect(root.textContent).toBe("A.b a.B **aXb** a.b");
    expect(root.querySelector("strong")).toBeNull();
  });

  it("an empty query marks nothing; markup in the text stays text", () => {
    expect(hl("<b>x</b>", "").querySelector("mark, b")).toBeNull();
    cleanup();
    const root = hl("<b>x</b>", "<b>");
    expect(root.querySelector("b")).toBeNull();
    expect(root.querySelector("mark")!.textContent).toBe("<b>");
  });
});
