import { describe, expect, it } from "vitest";
import { firstPreviewUrl, linkifyText, parseInline, parseMarkdown } from "./tokens";

const text = (t: string) => ({ t: "text", text: t });
const line = (...children: unknown[]) => ({ t: "line", children });

describe("parseInline", () => {
  it.each([
    ["bold and italic in one line", "a **b** and *c* d",
      [text("a "), { t: "bold", children: [text("b")] }, text(" and "), { t: "italic", children: [text("c")] }, text(" d")]],
    ["three asterisks: bold with a literal asterisk on each side", "***word***",
      [text("*"), { t: "bold", children: [text("word")] }, text("*")]],
    ["strike", "~~gone~~ here", [{ t: "strike", children: [text("gone")] }, text(" here")]],
    ["asterisks inside inline code stay literal", "x `a*b*c` y",
      [text("x "), { t: "code", text: "a*b*c" }, text(" y")]],
    ["formatting does not nest: markers pair up left to right", "**a *b* c**",
      [text("*"), { t: "italic", children: [text("a ")] }, text("b"), { t: "italic", children: [text(" c")] }, text("*")]],
    ["a lone backquote, asterisk or tilde pair is text", "a ` b * c ~~ d", [text("a ` b * c ~~ d")]],
    ["links inside a formatted run", "**see https://a.example/x**",
      [{ t: "bold", children: [text("see "), { t: "link", url: "https://a.example/x" }] }]],
    ["no link inside inline code", "`https://a.example`", [{ t: "code", text: "https://a.example" }]],
    ["markup characters are text", "<b>x</b> <script>", [text("<b>x</b> <script>")]],
  ])("%s", (_name, input, expected) => {
    expect(parseInline(input)).toEqual(expected);
  });
});

describe("linkifyText", () => {
  it.each([
    ["a closing parenthesis ends the address", "(see https://a.example/p)",
      [text("(see "), { t: "link", url: "https://a.example/p" }, text(")")]],
    ["a closing square bracket, quotes and angle brackets end it", "[https://a.example] \"http://b.example\"<",
      [text("["), { t: "link", url: "https://a.example" }, text("] \""), { t: "link", url: "http://b.example" }, text("\"<")]],
    ["a picture address with a query is a picture", "https://img.example/cat.JPG?size=2&x=1 ok",
      [{ t: "image", src: "https://img.example/cat.JPG?size=2&x=1" }, text(" ok")]],
    ["every picture extension", "https://x.example/a.webp https://x.example/b.svg https://x.example/c.jpeg",
      [{ t: "image", src: "https://x.example/a.webp" }, text(" "), { t: "image", src: "https://x.example/b.svg" },
        text(" "), { t: "image", src: "https://x.example/c.jpeg" }]],
    ["a picture name in the middle of a path is a link", "https://x.example/a.png/page",
      [{ t: "link", url: "https://x.example/a.png/page" }]],
    ["only http and https", "javascript:alert(1) ftp://x.example data:text/html,hi",
      [text("javascript:alert(1) ftp://x.example data:text/html,hi")]],
    ["line breaks and spaces are kept", "a  \n b", [text("a  \n b")]],
    ["a scheme without anything after it is text", "https:// x", [text("https:// x")]],
  ])("%s", (_name, input, expected) => {
    expect(linkifyText(input)).toEqual(expected);
  });
});

describe("firstPreviewUrl", () => {
  it("takes closing brackets that end a link in the text", () => {
    expect(firstPreviewUrl("look (https://a.example/wiki/X_(y)) now")).toBe("https://a.example/wiki/X_(y))");
    expect(linkifyText("https://a.example/wiki/X_(y)")[0]).toEqual({ t: "link", url: "https://a.example/wiki/X_(y" });
  });
  it("stops at white space, angle brackets and quotes; none without an address", () => {
    expect(firstPreviewUrl("x http://a.example/'q' https://b.example")).toBe("http://a.example/");
    expect(firstPreviewUrl("<https://a.example>")).toBe("https://a.example");
    expect(firstPreviewUrl("no links here")).toBeNull();
  });
});

describe("parseMarkdown", () => {
  it("a fenced block with a language shows only its body; text around it keeps its line rules", () => {
    expect(parseMarkdown("# Title\n```js\nconst a = `x`;\n```\n- one\nafter")).toEqual([
      { t: "heading", level: 1, children: [text("Title")] },
      { t: "code", lang: "js", text: "const a = `x`;\n" },
      { t: "list", ordered: false, items: [[text("one")]] },
      line(text("after")),
    ]);
  });

  it.each([
    ["a fence on one line is an empty block, the word its language", "```python```",
      [{ t: "code", lang: "python", text: "" }]],
    ["two fences on one line", "```a``` and ```b```",
      [{ t: "code", lang: "a", text: "" }, line(text(" and ")), { t: "code", lang: "b", text: "" }]],
    ["a fence without a language keeps markdown characters literally", "```\n**x** <i>\n```",
      [{ t: "code", lang: "", text: "**x** <i>\n" }]],
    ["an unclosed fence is ordinary text", "```js\nlet a", [line(text("```js")), line(text("let a"))]],
    ["a blank line the user left before a fence stays", "a\n\n```\nb```",
      [line(text("a")), { t: "break" }, { t: "code", lang: "", text: "b" }]],
  ])("%s", (_name, input, expected) => {
    expect(parseMarkdown(input)).toEqual(expected);
  });

  it.each([
    ["headings of three sizes; four hashes is a line", "# a\n## b\n### c\n#### d", [
      { t: "heading", level: 1, children: [text("a")] },
      { t: "heading", level: 2, children: [text("b")] },
      { t: "heading", level: 3, children: [text("c")] },
      line(text("#### d")),
    ]],
    ["a hash without a blank is a line", "#tag", [line(text("#tag"))]],
    ["a quote takes the following quoted lines", "> a\n> **b**\nc\n>d", [
      { t: "quote", lines: [[text("a")], [{ t: "bold", children: [text("b")] }]] },
      line(text("c")),
      line(text(">d")),
    ]],
    ["a numbered item followed by a dash item is one numbered list", "1. first\n- second", [
      { t: "list", ordered: true, items: [[text("first")], [text("second")]] },
    ]],
    ["a dash item followed by a numbered item is one plain list", "* a\n+ b\n12. c\nend", [
      { t: "list", ordered: false, items: [[text("a")], [text("b")], [text("c")]] },
      line(text("end")),
    ]],
    ["a marker without text is a line", "- \n-x\n1.x", [line(text("- ")), line(text("-x")), line(text("1.x"))]],
    ["an empty line is a break", "a\n\nb", [line(text("a")), { t: "break" }, line(text("b"))]],
    ["an empty text draws nothing", "", []],
  ])("%s", (_name, input, expected) => {
    expect(parseMarkdown(input)).toEqual(expected);
  });

  it("a text that starts with a data: picture is one picture", () => {
    const src = "data:image/png;base64,iVBORw0KGgo=\n# not a heading";
    expect(parseMarkdown(src)).toEqual([{ t: "image", src }]);
    expect(parseMarkdown(" data:image/png;base64,AAAA")).toEqual([line(text(" data:image/png;base64,AAAA"))]);
  });

  it("hostile markup is only text in the tree", () => {
    const tree = JSON.stringify(parseMarkdown("<script>alert(1)</script>\n[x](javascript:alert(1))\n<img src=x onerror=alert(1)>"));
    expect(tree).not.toContain("\"link\"");
    expect(tree).not.toContain("\"image\"");
  });
});
