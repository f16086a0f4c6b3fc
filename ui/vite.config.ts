import { defineConfig } from "vitest/config";

// The build output is packed into the program, which serves it under a strict content
// security policy: no inlined data URLs, no module-preload polyfill, fixed asset folder.
// JSX goes through esbuild's automatic runtime; no Babel pass is needed.
export default defineConfig({
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    sourcemap: false,
    reportCompressedSize: false,
  },
  test: {
    environment: "happy-dom",
    // The tests of plain modules run in Node's own environment, which starts far sooner than a
    // page's; these plain-module tests use the page's globals and keep the page environment.
    environmentMatchGlobs: [
      ...[
        "chat/call/session", "chat/composer/dropGuard", "chat/sounds", "chat/view/rules", "common/safety",
        "frame/nativeEvents", "frame/rules", "frame/settings/avatarFile", "frame/settings/display", "frame/theme",
        "frame/useGlobalShortcuts", "lint", "org/calendar/rules", "org/files/fileModel", "store/messaging",
      ].map((name): [string, "happy-dom"] => [`${name}.test.ts`, "happy-dom"]),
      ["**/*.test.ts", "node"],
    ],
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**", "e2e/**", "bench/**"],
    restoreMocks: true,
    setupFiles: ["./test-setup.ts"],
    testTimeout: 20_000,
  },
});
