// Message rendering for the chat view: the bubble and what it draws, day separators, the gallery.
export { MessageBubble, bubbleContent, type MessageBubbleProps, type BubbleContent } from "./MessageBubble";
export { DeliveryTicks, tickState } from "./DeliveryTicks";
export { DaySeparator } from "./DaySeparator";
export { LinkPreviewCard, linkPreviewCache, type LinkPreview } from "./LinkPreviewCard";
export { PollCard } from "./PollCard";
export { FileLink, saveFilePayload } from "./FileLink";
export { MediaGallery, collectGallery } from "./MediaGallery";
export { ReactionPicker } from "./ReactionPicker";
export {
  displayFileName, formatFileSize, groupByDay, parseFilePayload, parsePoll, stripBidi,
  type DayRun, type FilePayload, type Poll, type PollOption,
} from "./payload";
export { highlightSearch, renderMarkdown } from "../../common/markdown";
