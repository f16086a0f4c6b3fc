import { availableParallelism } from "node:os";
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
    // page's. A plain-module test that uses the page's globals says so in its first line
    // (`// @vitest-environment happy-dom`), which takes precedence over this rule.
    environmentMatchGlobs: [["**/*.test.ts", "node"]],
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**", "e2e/**", "bench/**"],
    restoreMocks: true,
    setupFiles: ["./test-setup.ts"],
    testTimeout: 20_000,
    // Vitest's default leaves one core free, which on a 2-core machine means one file at a
    // time; most of a file's time is spent starting its environment, so two overlap well.
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
});
