// Enter that confirms a word of an input method (the flag, or the key code 229 of older
// engines) must not publish a post; a plain Enter does.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, it, vi } from "vitest";
import { useUiStore } from "../store";
import type { ChannelPost } from "../store/records";
import { ChannelComposer } from "./channel/ChannelComposer";
import { expectEnterHeldDuringComposition } from "../common/testing/composition";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("Enter inside an input-method composition", () => {
  it("channel post: held back while composing, published on a plain Enter", async () => {
    const sent = vi.fn();
    useUiStore.setState({ postToChannel: vi.fn(async () => (sent(), { id: "p1" } as ChannelPost)) });
    render(<ChannelComposer channelId="c1" />);
    const area = screen.getByLabelText("Текст записи");
    fireEvent.change(area, { target: { value: "завтра" } });
    await expectEnterHeldDuringComposition(area, sent);
  });
});
