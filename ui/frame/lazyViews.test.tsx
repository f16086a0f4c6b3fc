import { act, cleanup, render, screen } from "@testing-library/react";
import { Suspense, useEffect, useState, type ComponentType } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

// A stand-in settings screen that counts its mounts and keeps a value in its state.
const mounts = vi.hoisted(() => ({ count: 0 }));
vi.mock("./settings/SettingsScreen", () => ({
  SettingsScreen: function Stand() {
    const [typed] = useState(() => `edit-${mounts.count + 1}`);
    useEffect(() => {
      mounts.count++;
    }, []);
    return <div data-testid="settings">{typed}</div>;
  },
}));

afterEach(() => {
  cleanup();
  vi.resetModules();
  mounts.count = 0;
});

// A fresh copy of the module each time, so "fetched" and "not yet fetched" can both be had.
async function views() {
  return import("./lazyViews");
}

function Host({ View, tick }: { View: ComponentType; tick: number }) {
  return (
    <Suspense fallback={<div data-testid="fallback" />}>
      <span>{tick}</span>
      <View />
    </Suspense>
  );
}

describe("the settings view fetched ahead", () => {
  it("shows at once, without a fallback, once its module has been fetched", async () => {
    vi.stubGlobal("requestIdleCallback", (fn: () => void) => (fn(), 1));
    const { SettingsScreen, prefetchSettings } = await views();
    prefetchSettings();
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    render(<Host View={SettingsScreen} tick={0} />);
    // In the first render, with no waiting at all.
    expect(screen.queryByTestId("fallback")).toBeNull();
    expect(screen.getByTestId("settings").textContent).toBe("edit-1");
  });

  it("shown before its module arrived, it draws nothing, then appears and stays mounted as the frame draws again",
    async () => {
      const { SettingsScreen } = await views();
      const { rerender } = render(<Host View={SettingsScreen} tick={0} />);
      expect(screen.queryByTestId("settings")).toBeNull();
      expect(await screen.findByTestId("settings", {}, { timeout: 2000 })).toBeTruthy();
      rerender(<Host View={SettingsScreen} tick={1} />);
      rerender(<Host View={SettingsScreen} tick={2} />);
      expect(screen.getByTestId("settings").textContent).toBe("edit-1");
      expect(mounts.count).toBe(1);
      // It never suspends, so no fallback is ever shown.
      expect(screen.queryByTestId("fallback")).toBeNull();
    });

  it("can be called off before the window is idle", async () => {
    const cancel = vi.fn();
    vi.stubGlobal("requestIdleCallback", () => 7);
    vi.stubGlobal("cancelIdleCallback", cancel);
    const { prefetchSettings } = await views();
    prefetchSettings()();
    expect(cancel).toHaveBeenCalledWith(7);
  });
});
