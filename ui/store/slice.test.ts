import { describe, expect, it } from "vitest";
import { createStore } from "zustand";
import { createUiStore } from "./index";
import { composeDomains, domain, type Domain } from "./slice";
import type { UiState } from "./state";

// Two small domains: `a` keeps a count, `b` a name; `b` also has an action that (wrongly)
// writes `a`'s key, and one that changes `a` through `a`'s own action.
const a = domain("a", () => ({ count: 0 }), (set) => ({
  bump: () => set((s) => ({ count: (s as unknown as { count: number }).count + 1 })),
}));
const b = domain("b", () => ({ name: "" }), (set, get) => ({
  rename: (name: string) => set({ name }),
  trespass: () => set({ count: 99 } as never),
  bumpThroughA: () => (get() as unknown as { bump(): void }).bump(),
}));

type Toy = { count: number; name: string; bump(): void; rename(n: string): void; trespass(): void; bumpThroughA(): void };

function toyStore(domains: readonly Domain<object, object>[]) {
  return createStore<UiState>()((set, get) => composeDomains(domains, set, get));
}

describe("domains of the store", () => {
  it("a domain writes its own keys, and another's only through that one's action", () => {
    const store = toyStore([a, b] as unknown as Domain<object, object>[]);
    const toy = () => store.getState() as unknown as Toy;
    toy().rename("x");
    toy().bumpThroughA();
    expect([toy().name, toy().count]).toEqual(["x", 1]);

    const before = store.getState();
    expect(() => toy().trespass()).toThrow(/the b domain wrote "count"/);
    expect(store.getState()).toBe(before);
  });

  it("an update that hands the state back unchanged changes nothing", () => {
    const keeper = domain("c", () => ({ other: 1 }), (set) => ({ keep: () => set((s) => s) }));
    const store = toyStore([a, keeper] as unknown as Domain<object, object>[]);
    let notified = 0;
    store.subscribe(() => notified++);
    (store.getState() as unknown as { keep(): void }).keep();
    expect(notified).toBe(0);
  });

  it("a key claimed by two domains is refused when the store is built", () => {
    const twin = domain("twin", () => ({ count: 5 }), () => ({}));
    expect(() => toyStore([a, twin] as unknown as Domain<object, object>[])).toThrow(/"count" is held by two domains/);
  });

  it("the page's store builds: every key has one domain", () => {
    expect(() => createUiStore()).not.toThrow();
  });
});
