// A view loaded on demand from the named export of its module, so the script the window
// starts with stays small. Every area defines its own on-demand views with it; only the
// frame's views also fetch ahead (frame/lazyViews.ts).
import { lazy, type ComponentType } from "react";

export function lazyNamed<K extends string, P>(load: () => Promise<Record<K, ComponentType<P>>>, name: K) {
  return lazy(() => load().then((m) => ({ default: m[name] })));
}
