import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MyContactCard } from "./MyContactCard";
import { ShortcutHelp } from "./ShortcutHelp";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function clipboard(fail = false) {
  const writeText = vi.fn(async (_: string) => {
    if (fail) throw new Error("denied");
  });
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  return writeText;
}

describe("MyContactCard", () => {
  it("draws the QR code of the invitation after a placeholder", async () => {
    render(<MyContactCard nickname="anna" publicKey="PUBKEY" customId="anna42" onClose={() => undefined} />);
    expect(screen.getByText("...")).toBeTruthy();
    const img = (await screen.findByTestId("my-card-qr")) as HTMLImageElement;
    expect(img.src.startsWith("data:image/png;base64,")).toBe(true);
    expect(img.alt).toBe("QR-код");
    expect(screen.queryByText("...")).toBeNull();
    expect(screen.getByText("@anna42")).toBeTruthy();
  });

  it("copies the key and the invitation, with one shared tick for 2 seconds", async () => {
    const writeText = clipboard();
    vi.useFakeTimers();
    render(<MyContactCard nickname="anna" publicKey="PUBKEY" customId={null} onClose={() => undefined} />);
    await act(async () => fireEvent.click(screen.getByText("📤 Копировать приглашение")));
    expect(writeText).toHaveBeenLastCalledWith("Tarnik | anna | PUBKEY");
    expect(screen.getByText("✓ Скопировано!")).toBeTruthy();
    expect(screen.getByTitle("Копировать ключ").textContent).toBe("✓");
    await act(async () => vi.advanceTimersByTime(2000));
    expect(screen.getByText("📤 Копировать приглашение")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByTitle("Копировать ключ")));
    expect(writeText).toHaveBeenLastCalledWith("PUBKEY");
    expect(screen.getByText("✓ Скопировано!")).toBeTruthy();
  });

  it("leaves the buttons as they were when the clipboard refuses", async () => {
    clipboard(true);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    render(<MyContactCard nickname="anna" publicKey="PUBKEY" onClose={() => undefined} />);
    await act(async () => fireEvent.click(screen.getByText("📤 Копировать приглашение")));
    expect(screen.getByText("📤 Копировать приглашение")).toBeTruthy();
    expect(screen.getByTitle("Копировать ключ").textContent).toBe("📋");
  });

  it("shows a safe avatar picture and the bear otherwise", () => {
    const { rerender, container } = render(
      <MyContactCard nickname="anna" publicKey="PK" avatar="data:image/png;base64,AAAA" onClose={() => undefined} />,
    );
    expect(container.querySelector(".my-card-avatar img")).not.toBeNull();
    rerender(<MyContactCard nickname="anna" publicKey="PK" avatar="javascript:alert(1)" onClose={() => undefined} />);
    expect(container.querySelector(".my-card-avatar img")).toBeNull();
    expect(container.querySelector(".my-card-avatar svg")).not.toBeNull();
  });

  it("closes on its button, on the layer and on the window's Escape event", () => {
    const onClose = vi.fn();
    render(<MyContactCard nickname="anna" publicKey="PK" onClose={onClose} />);
    fireEvent.click(screen.getByLabelText("Закрыть"));
    const layer = screen.getByTestId("modal-overlay");
    fireEvent.mouseDown(layer);
    fireEvent.click(layer);
    act(() => {
      window.dispatchEvent(new Event("tarnik:escape"));
    });
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe("ShortcutHelp", () => {
  it("lists the keys and closes on Escape, but not on a composition key", () => {
    const onClose = vi.fn();
    render(<ShortcutHelp onClose={onClose} />);
    expect(screen.getByText("⌨️ Горячие клавиши")).toBeTruthy();
    const row = screen.getByText("Новая строка в сообщении").closest(".shortcut-row")!;
    expect(Array.from(row.querySelectorAll("kbd")).map((k) => k.textContent)).toEqual(["Shift", "Enter"]);
    expect(screen.getAllByRole("term")).toHaveLength(8);
    fireEvent.keyDown(window, { key: "Escape", isComposing: true });
    fireEvent.keyDown(window, { key: "Escape", keyCode: 229 });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
