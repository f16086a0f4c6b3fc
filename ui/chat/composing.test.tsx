// Enter that confirms a word of an input method (the flag, or the key code 229 of older
// engines) must not send or save in the chat's conversation inputs; a plain Enter does.
// (The organisation's forms and the broadcast composer have tables of their own.)
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, it, vi } from "vitest";
import { useUiStore } from "../store";
import type { DbChat, DbMessage } from "../store/records";
import { Composer } from "./composer/Composer";
import { MessageBubble } from "./messages/MessageBubble";
import { expectEnterHeldDuringComposition } from "../common/testing/composition";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const noop = () => undefined;

const chat: DbChat = {
  id: 3, chat_type: "direct", peer_key: "ANNA", group_id: null, created_at: 0, last_message: null,
  last_message_time: null, unread_count: 0, group_name: null,
};

const message: DbMessage = {
  id: 5, chat_id: 3, sender_key: "ME", content: "{}", content_type: "text", timestamp: 1_700_000_000,
  status: "read", reply_to: null, edited_at: null, is_deleted: false, plaintext: "было",
};

// Each input: drawn with a spy for its sending action; the input is returned holding a text.
const INPUTS: [string, (sent: () => void) => HTMLElement][] = [
  ["chat composer", (sent) => {
    useUiStore.setState({ sendMessage: vi.fn(async () => sent()) });
    render(<Composer chat={chat} text="завтра" onTextChange={noop} replyTo={null} onReplyDone={noop}
      onSendStart={noop} onEditLast={noop} members={[]} />);
    return screen.getByTestId("composer-input");
  }],
  ["message editor", (sent) => {
    render(<MessageBubble message={message} isOwn text="было" myKey="ME" isEditing editText="стало"
      onEditSubmit={sent} />);
    return screen.getByRole("textbox");
  }],
];

describe("Enter inside an input-method composition", () => {
  it.each(INPUTS)("%s: held back while composing, sent on a plain Enter", async (_, draw) => {
    const sent = vi.fn();
    const input = draw(sent);
    await expectEnterHeldDuringComposition(input, sent);
  });
});
