import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { emptyPoll, type PollDraft } from "./poll";
import { PollDialog, type PollDialogProps } from "./PollDialog";

afterEach(cleanup);

type Extra = Omit<PollDialogProps, "draft" | "onDraftChange" | "onClose">;

function Host(p: Extra & { start?: Partial<PollDraft> }) {
  const [draft, setDraft] = useState<PollDraft>({ ...emptyPoll(), ...p.start });
  return <PollDialog {...p} draft={draft} onDraftChange={setDraft} onClose={() => undefined} />;
}

const options = () => screen.getAllByPlaceholderText(/^Вариант \d+$/);
const add = () => screen.queryByRole("button", { name: "+ Добавить вариант" });

describe("poll dialog", () => {
  it.each([
    ["chat", { look: "chat", limits: { maxOptions: 10 } }, 10],
    ["channel", { look: "channel", limits: { maxOptions: 6 } }, 6],
  ] as const)("%s: options are added up to the surface's limit and never below two", (_, props, most) => {
    render(<Host {...props} onCreate={vi.fn()} />);
    expect(screen.queryByRole("button", { name: "Убрать вариант 1" })).toBeNull();
    while (add()) fireEvent.click(add()!);
    expect(options()).toHaveLength(most);
    for (let i = most; i > 2; i--) fireEvent.click(screen.getByRole("button", { name: `Убрать вариант ${i}` }));
    expect(options()).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "Убрать вариант 1" })).toBeNull();
  });

  it("creates with the trimmed question and the filled options as typed, with the choices the surface offers", () => {
    const onCreate = vi.fn();
    render(<Host look="chat" limits={{ maxOptions: 10 }} flags onCreate={onCreate}
      start={{ question: "  Когда? ", options: [" завтра ", "  ", "сегодня"] }} />);
    fireEvent.click(screen.getByRole("checkbox", { name: "Анонимный опрос" }));
    fireEvent.click(screen.getByRole("button", { name: "Создать" }));
    expect(onCreate).toHaveBeenCalledWith("Когда?", [" завтра ", "сегодня"], expect.objectContaining({ isAnonymous: true, isMultiple: false }));
  });

  it("a channel marks each option with its vote emoji and creates on Enter; a chat offers no choices there", () => {
    const onCreate = vi.fn();
    render(<Host look="channel" limits={{ maxOptions: 6 }} marks={["1️⃣", "2️⃣"]} enterCreates onCreate={onCreate}
      start={{ question: "Обед?", options: ["Пицца", "Суши"] }} />);
    expect(screen.getByTestId("org-poll-dialog").querySelectorAll(".oc-poll-row-emoji")[1].textContent).toBe("2️⃣");
    expect(screen.queryByRole("checkbox")).toBeNull();
    fireEvent.keyDown(options()[1], { key: "Enter" });
    expect(onCreate).toHaveBeenCalledWith("Обед?", ["Пицца", "Суши"], expect.anything());
    cleanup();
    const chatCreate = vi.fn();
    render(<Host look="chat" limits={{ maxOptions: 10 }} onCreate={chatCreate} start={{ question: "Q", options: ["a", "b"] }} />);
    fireEvent.keyDown(options()[1], { key: "Enter" });
    expect(chatCreate).not.toHaveBeenCalled();
  });

  it("stays busy while the create runs and cannot create twice", async () => {
    let done!: () => void;
    const onCreate = vi.fn(() => new Promise<void>((r) => (done = r)));
    render(<Host look="chat" limits={{ maxOptions: 10 }} onCreate={onCreate} start={{ question: "Q", options: ["a", "b"] }} />);
    fireEvent.click(screen.getByRole("button", { name: "Создать" }));
    const busy = await screen.findByRole("button", { name: "Создание…" });
    expect(busy).toHaveProperty("disabled", true);
    fireEvent.click(busy);
    expect(onCreate).toHaveBeenCalledTimes(1);
    done();
    expect(await screen.findByRole("button", { name: "Создать" })).toHaveProperty("disabled", false);
  });
});
