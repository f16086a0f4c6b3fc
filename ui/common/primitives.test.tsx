import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { COPIED_MS, CopyButton } from "./CopyButton";
import { Modal } from "./Modal";
import { QrImage } from "./QrImage";
import { qrDataUrl } from "./qr";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("Modal", () => {
  const open = () => {
    const onClose = vi.fn();
    render(
      <Modal onClose={onClose} width={380} label="Диалог">
        <button type="button">внутри</button>
      </Modal>,
    );
    return onClose;
  };

  it("closes on a click on the layer, not on one inside the card", () => {
    const onClose = open();
    const overlay = screen.getByTestId("modal-overlay");
    fireEvent.mouseDown(screen.getByText("внутри"));
    fireEvent.click(screen.getByText("внутри"));
    fireEvent.mouseDown(screen.getByRole("dialog"));
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(overlay);
    fireEvent.click(overlay);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("stays open when a press starts in the card and ends on the layer", () => {
    const onClose = open();
    fireEvent.mouseDown(screen.getByText("внутри"));
    fireEvent.click(screen.getByTestId("modal-overlay"));
    expect(onClose).not.toHaveBeenCalled();
  });

  it("closes on tarnik:escape while it is shown, and stops listening when gone", () => {
    const onClose = open();
    window.dispatchEvent(new Event("tarnik:escape"));
    expect(onClose).toHaveBeenCalledTimes(1);
    cleanup();
    window.dispatchEvent(new Event("tarnik:escape"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("sizes the card", () => {
    open();
    expect(screen.getByRole("dialog").style.width).toBe("380px");
    expect(screen.getByRole("dialog").getAttribute("aria-label")).toBe("Диалог");
  });
});

describe("CopyButton", () => {
  const clipboard = (writeText: (t: string) => Promise<void>) =>
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });

  it("copies and shows its tick for 2 seconds", async () => {
    vi.useFakeTimers();
    const writes: string[] = [];
    clipboard(async (t) => void writes.push(t));
    render(<CopyButton text={() => "KEY"} />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button"));
    });
    expect(writes).toEqual(["KEY"]);
    expect(screen.getByRole("button").textContent).toBe("✓");
    act(() => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(screen.getByRole("button").textContent).toBe("✓");
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("button").textContent).toBe("📋");
  });

  it("does nothing while the text is empty", async () => {
    const writeText = vi.fn(async () => undefined);
    clipboard(writeText);
    render(<CopyButton text="" label="Копировать" />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button"));
    });
    expect(writeText).not.toHaveBeenCalled();
    expect(screen.getByRole("button").textContent).toBe("Копировать");
  });

  it("logs a refused clipboard without the text and shows no tick", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    clipboard(async () => Promise.reject(new Error("denied")));
    render(<CopyButton text="SECRET-TEXT" />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button"));
    });
    expect(screen.getByRole("button").textContent).toBe("📋");
    expect(JSON.stringify(warn.mock.calls)).not.toContain("SECRET-TEXT");
  });
});

describe("QR", () => {
  it("qrDataUrl gives a PNG whose width follows the options", async () => {
    const png = (url: string) => Uint8Array.from(atob(url.split(",")[1]), (c) => c.charCodeAt(0));
    const width = (url: string) => new DataView(png(url).buffer).getUint32(16);
    const a = await qrDataUrl("hello");
    expect(a).toMatch(/^data:image\/png;base64,/);
    expect(width(a)).toBe(200);
    expect(width(await qrDataUrl("hello", { width: 120, margin: 0 }))).toBe(120);
  });

  it("QrImage shows the picture once drawn, square and sized", async () => {
    render(<QrImage text="tarnik" size={160} testId="qr" />);
    const img = (await screen.findByTestId("qr")) as HTMLImageElement;
    expect(img.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    expect([img.width, img.height]).toEqual([160, 160]);
    expect(img.className).toBe("qr-image");
  });
});
