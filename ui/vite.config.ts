import { defineConfig } from "vite";

// The build output is packed into the program, which serves it under a strict content
// security policy: no inlined data URLs, no module-preload polyfill, fixed asset folder.
export default defineConfig({
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2021",
    sourcemap: false,
    reportCompressedSize: false,
  },
});
