// The message dialect: the tokenizer (pure), the renderer, inline pictures and links.
export { renderMarkdown, renderLinkified, highlightSearch, ExternalLink } from "./render";
export { InlineImage, ImageViewer } from "./InlineImage";
export { MAX_DATA_IMAGE_CHARS, messageLinkHref, openExternal, safeInlineImageSrc } from "./links";
export { firstPreviewUrl, linkifyText, parseInline, parseMarkdown } from "./tokens";
export type { Block, Inline, LinkPiece } from "./tokens";
