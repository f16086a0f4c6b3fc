import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { PollCard } from "./PollCard";
import type { Poll } from "./payload";

const base: Poll = {
  id: "poll-1", question: "Куда идём?",
  options: [{ text: "Кино", vote_count: 1 }, { text: "Парк", vote_count: 2 }, { text: "Дом", vote_count: 0 }],
  my_votes: [], total_votes: 3, is_multiple: false, is_closed: false, is_anonymous: false,
};

let votes: Record<string, unknown>[];
let reply: (args: Record<string, unknown>) => Promise<unknown>;

beforeEach(() => {
  votes = [];
  reply = async () => null;
  window.__TARNIK__ = {
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      if (cmd !== "server_vote_poll") return Promise.reject(`no handler for ${cmd}`);
      votes.push(args ?? {});
      return reply(args ?? {});
    },
    listen: () => () => undefined,
  };
});

afterEach(() => {
  cleanup();
  delete window.__TARNIK__;
});

const options = () => screen.getAllByTestId("poll-option");
const voteButton = () => screen.getByRole("button", { name: /Проголосовать|Голосование…/ }) as HTMLButtonElement;

describe("PollCard", () => {
  it("unanswered: badge, question, no shares; the vote button waits for a choice", () => {
    render(<PollCard poll={base} />);
    expect(screen.getByText("📊 Опрос")).toBeTruthy();
    expect(screen.getByText("Куда идём?")).toBeTruthy();
    expect(screen.queryByText(/%$/)).toBeNull();
    expect(voteButton().disabled).toBe(true);
    expect(screen.getByText("3 голоса")).toBeTruthy();
  });

  it("single choice replaces the choice; the server's poll replaces the card's and reaches the action", async () => {
    const answered: Poll = { ...base, my_votes: [1], total_votes: 4, options: [{ text: "Кино", vote_count: 1 }, { text: "Парк", vote_count: 3 }, { text: "Дом", vote_count: 0 }] };
    let release!: () => void;
    reply = () => new Promise((r) => (release = () => r(answered)));
    const onVoted = vi.fn();
    render(<PollCard poll={base} onVoted={onVoted} />);
    fireEvent.click(options()[0]);
    fireEvent.click(options()[1]);
    expect(options().map((o) => o.getAttribute("aria-pressed"))).toEqual(["false", "true", "false"]);
    fireEvent.click(voteButton());
    expect(voteButton().textContent).toBe("Голосование…");
    expect(voteButton().disabled).toBe(true);
    expect(votes).toEqual([{ pollId: "poll-1", optionIndices: [1] }]);
    await act(async () => release());
    expect(onVoted).toHaveBeenCalledWith(answered);
    expect(options().map((o) => o.textContent)).toEqual(["Кино25%", "✓ Парк75%", "Дом0%"]);
    expect(options().every((o) => (o as HTMLButtonElement).disabled)).toBe(true);
    expect(screen.queryByText("Проголосовать")).toBeNull();
    expect(screen.getByText("4 голоса")).toBeTruthy();
    const bar = options()[1].querySelector(".poll-bar") as HTMLElement;
    expect(bar.style.width).toBe("75%");
  });

  it("multiple choice toggles and sends the indices in the order chosen", async () => {
    render(<PollCard poll={{ ...base, is_multiple: true }} />);
    fireEvent.click(options()[2]);
    fireEvent.click(options()[0]);
    fireEvent.click(options()[1]);
    fireEvent.click(options()[0]);
    await act(async () => fireEvent.click(voteButton()));
    expect(votes).toEqual([{ pollId: "poll-1", optionIndices: [2, 1] }]);
  });

  it("a failed vote goes to the console and leaves the choice", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    reply = () => Promise.reject("server down");
    render(<PollCard poll={base} />);
    fireEvent.click(options()[2]);
    await act(async () => fireEvent.click(voteButton()));
    expect(warn).toHaveBeenCalled();
    expect(voteButton().disabled).toBe(false);
    expect(options()[2].getAttribute("aria-pressed")).toBe("true");
  });

  it("a closed poll counts as answered; no votes share 0 %; anonymous footer", () => {
    render(<PollCard poll={{ ...base, is_closed: true, total_votes: 0, is_anonymous: true,
      options: [{ text: "a", vote_count: 0 }] }} />);
    expect(screen.getByText("✅ Завершён")).toBeTruthy();
    expect(options()[0].textContent).toBe("a0%");
    expect(screen.getByText("0 голоса · Анонимный")).toBeTruthy();
    fireEvent.click(options()[0]);
    expect(votes).toEqual([]);
  });

  it("option texts from a peer are text", () => {
    render(<PollCard poll={{ ...base, question: "<img src=x onerror=alert(1)>", options: [{ text: "<script>x</script>", vote_count: 0 }] }} />);
    const card = screen.getByTestId("poll-card");
    expect(card.querySelector("img, script")).toBeNull();
    expect(card.textContent).toContain("<script>x</script>");
  });
});
