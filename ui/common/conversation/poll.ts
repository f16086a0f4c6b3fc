// The poll being prepared in a conversation: a question and its options, the same rules on
// every surface (the limits differ and are handed in).

export const POLL_MIN_OPTIONS = 2;

export interface PollDraft {
  question: string;
  options: string[];
  isMultiple: boolean;
  isAnonymous: boolean;
}

export function emptyPoll(): PollDraft {
  return { question: "", options: ["", ""], isMultiple: false, isAnonymous: false };
}

// The options that are sent: the non-blank ones, untrimmed, in order.
export function pollOptions(draft: Pick<PollDraft, "options">): string[] {
  return draft.options.filter((o) => o.trim() !== "");
}

export function pollReady(draft: Pick<PollDraft, "question" | "options">): boolean {
  return draft.question.trim() !== "" && pollOptions(draft).length >= POLL_MIN_OPTIONS;
}
