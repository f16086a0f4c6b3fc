import { afterEach, describe, expect, it, vi } from "vitest";
import { alertUser, confirmAction } from "./dialogs";

afterEach(() => vi.restoreAllMocks());

describe("confirmAction / alertUser", () => {
  it("ask the webview's boxes at call time and pass the answer back", () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(true).mockReturnValueOnce(false);
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    expect(confirmAction("Удалить канал?")).toBe(true);
    expect(confirmAction("Удалить канал?")).toBe(false);
    alertUser("Готово");
    expect(confirm.mock.calls).toEqual([["Удалить канал?"], ["Удалить канал?"]]);
    expect(alert).toHaveBeenCalledWith("Готово");
  });
});
